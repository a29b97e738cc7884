// The choice, once at start, of the language of every displayed text: Simplified Chinese
// for a Chinese system locale that is not Traditional, English for everything else.
#pragma once

#include <optional>
#include <string_view>

namespace vamu {

// "zh-CN" or "en-US" for a system locale tag (or for none). Never fails: an ill-formed tag,
// another language, a traditional script or the regions TW, HK and MO give "en-US".
std::string_view ui_locale_for(std::optional<std::string_view> system_tag);

// Sets the current locale to ui_locale_for(system_locale()). Called first thing at start.
void choose_ui_locale();

}  // namespace vamu
