// Outline faces through FreeType, read the way the toolkit's FreeType builder reads them.
#include "vamu-reporter/src/ui/outline_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <imgui_freetype.h>

#include <climits>
#include <cstddef>

namespace vamu {

const unsigned kGlyphBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;

namespace {

// The FreeType load flags the builder derives from kGlyphBuilderFlags.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT;

// The builder renders each glyph into buffers of 256 KB of four-byte pixels and packs the
// glyphs into a texture at least 512 pixels wide; a larger glyph overruns them. No glyph of a
// whole font is near this at the window's sizes.
constexpr long kMaxGlyphPixels = 256;

// Characters drawn as nothing: spaces, controls and format characters. Any other character
// whose glyph has no outline is a damaged glyph, which would hide the character behind
// nothing instead of leaving it to the next font.
bool draws_nothing(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

struct OutlineFace::Face {
  FontBytes bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int size = 0;  // the pixel height the face is set to
  // Whether each character bakes, by pixel height and character.
  mutable std::map<std::pair<int, char32_t>, bool> bakes;

  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  long height_units() const { return static_cast<long>(face->ascender) - face->descender; }

  // As the builder sizes a face: a whole number of pixels from descent to ascent.
  bool set_size(int pixels) {
    if (pixels == size) return true;
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = static_cast<FT_Long>(pixels) * 64;
    if (FT_Request_Size(face, &request) != 0) return false;
    size = pixels;
    return true;
  }

  bool loads_and_fits(char32_t c, int pixels) {
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0 || !set_size(pixels) || FT_Load_Glyph(face, index, kLoadFlags) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      return false;
    }
    if (face->glyph->outline.n_points == 0 && !draws_nothing(c)) return false;
    // The bitmap covers the outline's box in whole pixels, and a pixel more for coverage at
    // its edges.
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    const long width = (box.xMax + 63) / 64 - box.xMin / 64 + 2;
    const long height = (box.yMax + 63) / 64 - box.yMin / 64 + 2;
    // An advance far wider than any glyph would push the rest of a line out of the window.
    const long advance = face->glyph->advance.x / 64;
    return width > 0 && height > 0 && width <= kMaxGlyphPixels && height <= kMaxGlyphPixels &&
           advance >= 0 && advance <= kMaxGlyphPixels;
  }
};

std::optional<OutlineFace> OutlineFace::open(FontBytes bytes, int face_index) {
  // The builder takes a font's size as an int.
  if (!bytes || face_index < 0 || bytes->size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  auto face = std::make_shared<Face>();
  face->bytes = std::move(bytes);
  if (FT_Init_FreeType(&face->library) != 0) return std::nullopt;
  // What the builder does with each face before anything else; a failure there fails the
  // whole atlas.
  if (FT_New_Memory_Face(face->library, face->bytes->data(),
                         static_cast<FT_Long>(face->bytes->size()), face_index, &face->face) != 0 ||
      FT_Select_Charmap(face->face, FT_ENCODING_UNICODE) != 0) {
    return std::nullopt;
  }
  if (!FT_IS_SCALABLE(face->face) || face->face->units_per_EM == 0 || face->height_units() <= 0) {
    return std::nullopt;
  }
  return OutlineFace(std::move(face));
}

float OutlineFace::height_per_em() const {
  return static_cast<float>(face_->height_units()) / static_cast<float>(face_->face->units_per_EM);
}

bool OutlineFace::bakes(char32_t c, float pixels) const {
  // The builder truncates the size to whole pixels.
  const int whole = static_cast<int>(pixels);
  auto [it, inserted] = face_->bakes.try_emplace({whole, c}, false);
  if (inserted) it->second = face_->loads_and_fits(c, whole);
  return it->second;
}

}  // namespace vamu
