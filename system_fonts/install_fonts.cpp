// Loading candidate fonts and registering them in the window's font set.
#include "system_fonts/install_fonts.h"

#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>

#include "base/file_io.h"

namespace vamu {

namespace {

// No font is near this size; a larger file is skipped unread, like any other unusable font.
constexpr std::size_t kMaxFontBytes = std::size_t{256} << 20;

// Every font file is read into memory, whoever owns it: FreeType checks a face's tables when it
// opens the face and trusts them afterwards, and a mapped file changed in place while the
// window is open (root copying another font over it) would change them under it. The copy is
// made once and shared by every face of the file.
std::optional<FontBytes> load_font_file(const std::filesystem::path& path) {
  auto file = open_regular_file_at(AT_FDCWD, path.string());
  if (!file || file->status.st_size > static_cast<off_t>(kMaxFontBytes)) return std::nullopt;
  auto bytes = read_fd(file->fd.get(), {kMaxFontBytes, OverLimit::kFail});
  if (!bytes) return std::nullopt;
  return std::make_shared<const FontFileBytes>(std::move(*bytes));
}

// Loads each file once per installation, so the faces of one collection share its bytes.
class FontLoader {
 public:
  std::optional<FontData> load(const FontCandidate& candidate) {
    std::optional<FontBytes> bytes;
    if (const auto* path = std::get_if<FontSourcePath>(&candidate.source)) {
      auto it = files_.find(path->path);
      if (it == files_.end()) it = files_.emplace(path->path, load_font_file(path->path)).first;
      bytes = it->second;
    } else {
      bytes = load_candidate_bytes(candidate.source);
    }
    if (!bytes || !font_face_usable((*bytes)->span(), candidate.face_index)) return std::nullopt;
    return FontData{*bytes, candidate.face_index};
  }

 private:
  std::map<std::filesystem::path, std::optional<FontBytes>> files_;
};

}  // namespace

std::optional<FontBytes> load_candidate_bytes(const FontSource& source) {
  if (const auto* in_memory = std::get_if<FontSourceBytes>(&source)) {
    if (!in_memory->bytes || in_memory->bytes->size() > kMaxFontBytes) return std::nullopt;
    return std::make_shared<const FontFileBytes>(in_memory->bytes->span());
  }
  return load_font_file(std::get<FontSourcePath>(source).path);
}

namespace {

// Opens face `face_index` of `bytes` with FreeType, which checks what it reads, and answers
// `question` about it; false when the face does not open.
template <typename Question>
bool ask_face(std::span<const std::uint8_t> bytes, int face_index, Question question) {
  if (bytes.empty() || face_index < 0) return false;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool answer = false;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index,
                         &face) == 0) {
    answer = question(face);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return answer;
}

bool colour_bitmap(FT_Face face) {
  return FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face) && face->num_fixed_sizes > 0;
}

}  // namespace

bool font_face_usable(std::span<const std::uint8_t> bytes, int face_index) {
  return ask_face(bytes, face_index, [](FT_Face face) {
    const bool outlines = FT_IS_SCALABLE(face) && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
    return outlines || colour_bitmap(face);
  });
}

bool colour_bitmap_face(std::span<const std::uint8_t> bytes, int face_index) {
  return ask_face(bytes, face_index, colour_bitmap);
}

std::vector<std::string> apply_candidates(FontContext& context,
                                          std::span<const FontCandidate> candidates) {
  FontDefinitions defs = default_font_definitions();
  FontLoader loader;
  std::vector<std::string> keys;
  std::vector<std::string> families;
  for (const auto& candidate : candidates) {
    auto data = loader.load(candidate);
    if (!data) continue;
    defs.font_data[candidate.key] = std::move(*data);
    keys.push_back(candidate.key);
    families.push_back(candidate.family);
  }
  if (keys.empty()) return {};
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    prepend_family(defs.families, FontFamily::Proportional, *it);
    prepend_family(defs.families, FontFamily::Monospace, *it);
  }
  context.set_fonts(std::move(defs));
  return families;
}

void add_named_families(FontContext& context, std::span<const std::string> names, FontStyle style,
                        const SystemFontDb& db) {
  FontLoader loader;
  const FontFamily families[] = {FontFamily::Proportional, FontFamily::Monospace};
  for (const auto& candidate : collect_named_candidates(names, style, db)) {
    if (auto data = loader.load(candidate)) context.add_font(candidate.key, *data, families);
  }
}

}  // namespace vamu
