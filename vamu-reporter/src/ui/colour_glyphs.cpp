// Colour bitmap glyphs through FreeType.
#include "vamu-reporter/src/ui/colour_glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>

namespace vamu {

// Reads colour bitmap glyphs from a font held in memory and scales them to the text height. `open`
// accepts a face only if it has colour and fixed-size strikes, and selects one strike for good.
// `render` decodes a character at that strike, keeps the unscaled picture in the shared Face and
// hands it to `scale_image`. FreeType reads the font bytes in place, so Face holds them too: its
// destructor releases the face, then the library, and the bytes go after both.
struct ColourFont::Face {
  FontBytes bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Decoded strikes by character: the PNG inside is decoded once for every size asked.
  mutable std::map<char32_t, std::optional<ColourGlyphImage>> strikes;
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

std::optional<ColourFont> ColourFont::open(FontBytes bytes, int face_index) {
  if (!bytes) return std::nullopt;
  auto face = std::make_shared<Face>();
  face->bytes = std::move(bytes);
  // From here on an early return drops the only reference to Face, whose destructor releases
  // whatever was set up so far.
  if (FT_Init_FreeType(&face->library) != 0) return std::nullopt;
  if (FT_New_Memory_Face(face->library, face->bytes->data(),
                         static_cast<FT_Long>(face->bytes->size()), face_index, &face->face) != 0) {
    return std::nullopt;
  }
  if (!FT_HAS_COLOR(face->face) || !FT_HAS_FIXED_SIZES(face->face) ||
      face->face->num_fixed_sizes < 1) {
    return std::nullopt;
  }
  // The largest strike gives the best picture to scale down from.
  int best = 0;
  for (int i = 1; i < face->face->num_fixed_sizes; ++i) {
    if (face->face->available_sizes[i].height > face->face->available_sizes[best].height) best = i;
  }
  if (FT_Select_Size(face->face, best) != 0) return std::nullopt;
  return ColourFont(std::move(face));
}

bool ColourFont::has(char32_t c) const { return FT_Get_Char_Index(face_->face, c) != 0; }

// Const, yet it fills the shared cache and FreeType's single glyph slot, so calls on copies of one
// font must not overlap.
std::optional<ColourGlyphImage> ColourFont::render(char32_t c, int height) const {
  if (height <= 0) return std::nullopt;
  // The new entry starts empty and stays so if decoding fails, so a missing or broken glyph is not
  // tried again.
  auto [it, inserted] = face_->strikes.try_emplace(c);
  if (inserted) {
    const FT_UInt index = FT_Get_Char_Index(face_->face, c);
    if (index != 0 && FT_Load_Glyph(face_->face, index, FT_LOAD_COLOR) == 0 &&
        FT_Render_Glyph(face_->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bitmap = face_->face->glyph->bitmap;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA && bitmap.width > 0 && bitmap.rows > 0) {
        ColourGlyphImage image;
        image.width = static_cast<int>(bitmap.width);
        image.height = static_cast<int>(bitmap.rows);
        image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
        for (int y = 0; y < image.height; ++y) {
          // `pitch` is the byte distance between rows and can exceed width * 4, so rows are found
          // by it.
          const std::uint8_t* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
          for (int x = 0; x < image.width; ++x) {
            // FreeType's colour bitmaps are premultiplied BGRA.
            const std::uint8_t* bgra = row + x * 4;
            std::uint8_t* rgba = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const int a = bgra[3];
            // Divides the alpha back out and turns BGR into RGB: a stored 64 at alpha 128 becomes
            // 64 * 255 / 128 = 127.
            for (int k = 0; k < 3; ++k) {
              rgba[k] =
                  a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, bgra[2 - k] * 255 / a));
            }
            rgba[3] = static_cast<std::uint8_t>(a);
          }
        }
        it->second = std::move(image);
      }
    }
  }
  if (!it->second) return std::nullopt;
  const ColourGlyphImage& strike = *it->second;
  // A strike of 136 x 128 asked at height 20 gets width 21 (21.25 rounded); a very narrow one
  // still gets one pixel.
  const int width = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(strike.width) * height / strike.height)));
  return scale_image(strike, width, height);
}

ColourGlyphImage scale_image(const ColourGlyphImage& image, int width, int height) {
  ColourGlyphImage out;
  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return out;
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < width; ++x) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      // Source pixels on the edge count by the part covered: from 4 columns to 3, target column 1
      // spans 1.33 to 2.67 and takes two thirds each of columns 1 and 2.
      for (int v = static_cast<int>(y0); v < std::min<double>(image.height, std::ceil(y1)); ++v) {
        const double wy = std::min<double>(v + 1, y1) - std::max<double>(v, y0);
        for (int u = static_cast<int>(x0); u < std::min<double>(image.width, std::ceil(x1)); ++u) {
          const double w = wy * (std::min<double>(u + 1, x1) - std::max<double>(u, x0));
          if (w <= 0) continue;
          const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(v) * image.width + u) * 4];
          const double alpha = p[3] / 255.0;
          for (int k = 0; k < 3; ++k) sum[k] += w * alpha * p[k];
          sum[3] += w * alpha;
          area += w;
        }
      }
      std::uint8_t* q = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      if (area <= 0 || sum[3] <= 0) continue;
      // Colour is divided by the summed alpha, but alpha by the area: an opaque red and a
      // transparent pixel in equal parts give full red at alpha 128.
      for (int k = 0; k < 3; ++k) q[k] = static_cast<std::uint8_t>(std::lround(sum[k] / sum[3]));
      q[3] = static_cast<std::uint8_t>(std::lround(255.0 * sum[3] / area));
    }
  }
  return out;
}

}  // namespace vamu
