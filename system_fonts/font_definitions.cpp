// Font definitions and the changes the font installation makes to them.
#include "system_fonts/font_definitions.h"

#include <algorithm>

namespace vamu {

FontDefinitions default_font_definitions() {
  FontDefinitions defs;
  defs.font_data[kBuiltinFontKey] = FontData{};
  defs.families[FontFamily::Proportional] = {kBuiltinFontKey};
  defs.families[FontFamily::Monospace] = {kBuiltinFontKey};
  return defs;
}

void prepend_family(std::map<FontFamily, std::vector<std::string>>& families, FontFamily family,
                    const std::string& key) {
  auto& keys = families[family];
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.insert(keys.begin(), key);
}

void FontContext::set_fonts(FontDefinitions definitions) {
  definitions_ = std::move(definitions);
  ++generation_;
}

void FontContext::add_font(const std::string& key, FontData data,
                           std::span<const FontFamily> families) {
  definitions_.font_data[key] = std::move(data);
  for (FontFamily family : families) definitions_.families[family].push_back(key);
  ++generation_;
}

}  // namespace vamu
