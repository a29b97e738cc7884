// The fonts for a locale (the caller's, usually the system's), installed in front of the
// toolkit's own fonts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system_fonts/font_definitions.h"
#include "system_fonts/system_font_db.h"

namespace vamu {

struct LocaleFonts {
  std::string locale;
  FontRegion region = FontRegion::Unknown;
  std::vector<FontCandidate> candidates;
};

// The candidates for `locale` (a tag such as zh-CN); those of "en-US" when it is blank.
LocaleFonts detect_locale_fonts(std::string_view locale, FontStyle style,
                                const SystemFontDb& db = system_font_db());

// detect_locale_fonts then apply_candidates; returns the installed family names (empty when
// none loaded, the context then unchanged).
std::vector<std::string> install_system_fonts(FontContext& context, std::string_view locale,
                                              FontStyle style,
                                              const SystemFontDb& db = system_font_db());

}  // namespace vamu
