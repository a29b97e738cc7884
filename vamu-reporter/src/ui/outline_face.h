// A scalable font face as FreeType reads it, asked before the face goes to the toolkit's
// FreeType glyph builder. That builder gives up on the whole atlas when one face does not open,
// and stops the process on a glyph whose bitmap is larger than its buffers; a damaged font file
// can have both. Only faces that open, and only glyphs that load with a sane size, are handed
// to it, so a damaged file costs at most its own glyphs.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "system_fonts/font_bytes.h"

namespace vamu {

class OutlineFace {
 public:
  // Nothing unless face `face_index` of `bytes` opens with a Unicode character map and has
  // outlines (a colour bitmap font has none); keeps the bytes.
  static std::optional<OutlineFace> open(FontBytes bytes, int face_index);

  // The face's ascent plus descent per em: the toolkit sizes a font by that height.
  float height_per_em() const;
  // Whether the face maps `c` to a glyph whose outline loads and, drawn at `pixels` (the
  // toolkit's font size), fits the builder's limits.
  bool bakes(char32_t c, float pixels) const;

 private:
  struct Face;
  explicit OutlineFace(std::shared_ptr<Face> face) : face_(std::move(face)) {}
  std::shared_ptr<Face> face_;
};

}  // namespace vamu
