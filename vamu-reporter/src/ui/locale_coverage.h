// Whether the fonts found can draw the chosen language's fixed texts, so that the window can
// fall back to English instead of showing placeholder glyphs for every title, label and
// button.
#pragma once

#include <string_view>

#include "vamu-reporter/src/ui/glyph_atlas.h"

namespace vamu {

// Whether the body font baked into `atlas` has a glyph for every character of the texts of
// `locale` that the en-US texts lack: a character that neither language can do without (the
// hourglass of the sending button, when no emoji font is installed) is no reason to change
// language. True for en-US. The texts must have been noted before the atlas was built.
bool locale_texts_drawn(const GlyphAtlas& atlas, std::string_view locale);

}  // namespace vamu
