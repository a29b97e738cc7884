// Fonts chosen by a locale.
#include "system_fonts/locale_fonts.h"

#include <algorithm>
#include <cctype>

#include "system_fonts/install_fonts.h"

namespace vamu {

LocaleFonts detect_locale_fonts(std::string_view requested, FontStyle style,
                                const SystemFontDb& db) {
  std::string locale(requested);
  // all_of is true for an empty range, so "" and " \t " both count as blank. The unsigned char
  // parameter keeps isspace defined for bytes above 127.
  const bool blank = std::all_of(locale.begin(), locale.end(),
                                 [](unsigned char c) { return std::isspace(c) != 0; });
  if (blank) locale = "en-US";
  // The text is kept as given, so zh_CN.UTF-8 is stored unchanged beside its region.
  LocaleFonts fonts{locale, region_from_locale(locale), collect_candidates(locale, style, db)};
  return fonts;
}

std::vector<std::string> install_system_fonts(FontContext& context, std::string_view locale,
                                              FontStyle style, const SystemFontDb& db) {
  return apply_candidates(context, detect_locale_fonts(locale, style, db).candidates);
}

}  // namespace vamu
