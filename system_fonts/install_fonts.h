// Installing the system fonts of the user's locale, and extra named families, into the
// window's font set. Fonts that cannot be read, or that neither the outline rasteriser nor
// the colour bitmap reader can open, are skipped; faces of one collection file share its
// bytes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "system_fonts/font_definitions.h"
#include "system_fonts/system_font_db.h"

namespace vamu {

// The bytes of a candidate's source: a copy of bytes in memory, or the whole file at a path,
// read now; nothing when unreadable or larger than 256 MiB.
std::optional<FontBytes> load_candidate_bytes(const FontSource& source);

// Whether face `face_index` of `bytes` opens in FreeType with outlines and a Unicode character
// map, or is a colour bitmap face (colour_bitmap_face).
bool font_face_usable(std::span<const std::uint8_t> bytes, int face_index);
// Whether face `face_index` of `bytes` is a colour font of fixed-size bitmap strikes (colour
// emoji), which only FreeType reads.
bool colour_bitmap_face(std::span<const std::uint8_t> bytes, int face_index);

// Installs the candidates in order in front of the toolkit's own fonts in both families and
// returns the installed family names; with none loadable nothing is changed.
std::vector<std::string> apply_candidates(FontContext& context,
                                          std::span<const FontCandidate> candidates);

// Adds the loadable fonts of `names` after every font already in both families.
void add_named_families(FontContext& context, std::span<const std::string> names, FontStyle style,
                        const SystemFontDb& db = system_font_db());

}  // namespace vamu
