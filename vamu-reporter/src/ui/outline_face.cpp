// Outline faces through FreeType, read the way the toolkit's FreeType builder reads them.
#include "vamu-reporter/src/ui/outline_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

namespace vamu {

namespace {

// The builder renders each glyph into buffers of 256 KB of four-byte pixels and packs the
// glyphs into a texture at least 512 pixels wide; a glyph larger than this stops it.
constexpr double kMaxGlyphPixels = 256.0;

}  // namespace

struct OutlineFace::Face {
  FontBytes bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The outline's extent in font units, by character; nothing when the glyph is missing or
  // does not load.
  struct Extent {
    long width = 0;
    long height = 0;
  };
  mutable std::map<char32_t, std::optional<Extent>> extents;

  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  long height_units() const { return static_cast<long>(face->ascender) - face->descender; }

  const std::optional<Extent>& extent(char32_t c) const {
    auto [it, inserted] = extents.try_emplace(c);
    if (!inserted) return it->second;
    const FT_UInt index = FT_Get_Char_Index(face, c);
    // Unscaled and unhinted: the outline as stored. The builder scales it and lets the
    // auto-hinter snap it, which moves its edges by a pixel or so.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      return it->second;
    }
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    it->second = Extent{box.xMax - box.xMin, box.yMax - box.yMin};
    return it->second;
  }
};

std::optional<OutlineFace> OutlineFace::open(FontBytes bytes, int face_index) {
  if (!bytes || face_index < 0) return std::nullopt;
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
  return static_cast<float>(face_->height_units()) /
         static_cast<float>(face_->face->units_per_EM);
}

bool OutlineFace::bakes(char32_t c, float pixels) const {
  const auto& extent = face_->extent(c);
  if (!extent) return false;
  // The builder asks FreeType for a whole number of pixels from descent to ascent.
  const double scale = std::floor(pixels) / static_cast<double>(face_->height_units());
  // With room for the auto-hinter's snapping to the pixel grid and the outline's fractional
  // ends.
  auto pixels_of = [scale](long units) {
    return std::ceil(static_cast<double>(units) * scale * 1.1) + 4.0;
  };
  return pixels_of(extent->width) <= kMaxGlyphPixels && pixels_of(extent->height) <= kMaxGlyphPixels;
}

}  // namespace vamu
