// A scalable font face as FreeType reads it, asked before the face goes to the toolkit's
// FreeType glyph builder. That builder gives up on the whole atlas when one face does not open,
// and overruns its buffers on a glyph whose bitmap is larger than they are; a damaged font file
// can have both. Only faces that open, and only glyphs that load at a size that fits, are handed
// to it, so a damaged file costs at most its own glyphs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "system_fonts/font_bytes.h"

namespace vamu {

// How the builder loads glyphs (ImGuiFreeTypeBuilderFlags): light hinting, which snaps glyphs
// to the pixel grid vertically only, so text keeps the widths of its outlines. Hinting can move
// a damaged glyph's points anywhere: each glyph is checked as loaded with these flags.
extern const unsigned kGlyphBuilderFlags;

class OutlineFace {
 public:
  // Nothing unless face `face_index` of `bytes` opens with a Unicode character map and has
  // outlines (a colour bitmap font has none); keeps the bytes.
  static std::optional<OutlineFace> open(FontBytes bytes, int face_index);

  // The face's ascent plus descent per em: the toolkit sizes a font by that height.
  float height_per_em() const;
  // Whether the face maps `c` to a glyph that loads at `pixels` (the toolkit's font size) as
  // the builder loads it, and whose bitmap fits the builder's buffers and advance a line.
  bool bakes(char32_t c, float pixels) const;

 private:
  struct Face;
  explicit OutlineFace(std::shared_ptr<Face> face) : face_(std::move(face)) {}
  std::shared_ptr<Face> face_;
};

}  // namespace vamu
