// Colour emoji from fonts made of fixed-size colour bitmap strikes. The toolkit's FreeType glyph
// builder of this version cannot scale a strike to the text size, so the glyphs are read with
// FreeType at the font's strike and scaled down to the line height here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "system_fonts/font_candidate.h"

namespace vamu {

// Unpremultiplied RGBA pixels, rows top to bottom.
struct ColourGlyphImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class ColourFont {
 public:
  // Nothing unless face `face_index` of `bytes` is a colour bitmap font; keeps the bytes.
  static std::optional<ColourFont> open(FontBytes bytes, int face_index);

  bool has(char32_t c) const;
  // The glyph of `c` scaled to `height` pixels (its width keeping the proportions); nothing
  // when the font lacks it or it does not decode.
  std::optional<ColourGlyphImage> render(char32_t c, int height) const;

 private:
  struct Face;
  explicit ColourFont(std::shared_ptr<Face> face) : face_(std::move(face)) {}
  std::shared_ptr<Face> face_;
};

// Scales an image down (or up) to `width` x `height` by averaging the source pixels each
// target pixel covers, weighted by their alpha so that transparent pixels lend no colour.
ColourGlyphImage scale_image(const ColourGlyphImage& image, int width, int height);

}  // namespace vamu
