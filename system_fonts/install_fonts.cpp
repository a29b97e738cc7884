// Loading candidate fonts and registering them in the window's font set.
#include "system_fonts/install_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_truetype.h>

#include <map>

#include "base/file_io.h"
#include "base/mapped_file.h"

namespace vamu {

namespace {

// Fonts larger than this are not read into memory.
constexpr std::size_t kMaxReadFontBytes = std::size_t{256} << 20;

// A file that only root can change is mapped: the package manager replaces it by a rename,
// which leaves the mapping whole, and only the pages the rasterisers read cost memory. Any
// other file could be cut short in place while mapped, which would kill the window on the
// next read of a lost page, so it is read into memory.
std::optional<FontBytes> load_font_file(const std::filesystem::path& path) {
  if (auto mapping = MappedFile::map(path.string()); mapping && mapping->only_root_can_change()) {
    return std::make_shared<const FontFileBytes>(std::move(*mapping));
  }
  auto bytes = read_file(path.string(), {kMaxReadFontBytes, OverLimit::kFail});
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
    if (!in_memory->bytes) return std::nullopt;
    return std::make_shared<const FontFileBytes>(in_memory->bytes->span());
  }
  return load_font_file(std::get<FontSourcePath>(source).path);
}

bool font_face_usable(std::span<const std::uint8_t> bytes, int face_index) {
  // Too short for a font header: the rasteriser would read past the end.
  if (bytes.size() < 12 || face_index < 0) return false;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), face_index);
  if (offset < 0 || static_cast<std::size_t>(offset) + 12 > bytes.size()) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, bytes.data(), offset) != 0 || colour_bitmap_face(bytes, face_index);
}

bool colour_bitmap_face(std::span<const std::uint8_t> bytes, int face_index) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool colour = false;
  if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index,
                         &face) == 0) {
    colour = FT_HAS_COLOR(face) && FT_HAS_FIXED_SIZES(face) && face->num_fixed_sizes > 0;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return colour;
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
