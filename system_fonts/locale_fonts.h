// The fonts for the user's system locale, installed in front of the toolkit's own fonts.
#pragma once

#include <string>
#include <vector>

#include "system_fonts/font_definitions.h"
#include "system_fonts/system_font_db.h"

namespace vamu {

struct LocaleFonts {
  std::string locale;
  FontRegion region = FontRegion::Unknown;
  std::vector<FontCandidate> candidates;
};

// The candidates for the system locale; "en-US" when there is none or it is blank.
LocaleFonts detect_locale_fonts(FontStyle style, const SystemFontDb& db = system_font_db());

// detect_locale_fonts then apply_candidates; returns the installed family names (empty when
// none loaded, the context then unchanged).
std::vector<std::string> install_system_fonts(FontContext& context, FontStyle style,
                                              const SystemFontDb& db = system_font_db());

}  // namespace vamu
