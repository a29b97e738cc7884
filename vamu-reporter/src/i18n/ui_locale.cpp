// Subtags are compared ignoring ASCII case (ZH-cn is Simplified Chinese). Only the script
// decides when there is one (zh-Hans-TW is Simplified); without a script, the regions of
// Taiwan, Hong Kong and Macau mean Traditional Chinese, which has no table of its own.
#include "vamu-reporter/src/i18n/ui_locale.h"

#include <algorithm>
#include <string>

#include "vamu-reporter/src/i18n/current_locale.h"
#include "vamu-reporter/src/i18n/language_tag.h"
#include "vamu-reporter/src/i18n/system_locale.h"

namespace vamu {
namespace {

constexpr std::string_view kEnglish = "en-US";
constexpr std::string_view kChinese = "zh-CN";

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
  return out;
}

}  // namespace

std::string_view ui_locale_for(std::optional<std::string_view> system_tag) {
  if (!system_tag) return kEnglish;
  const std::optional<LanguageTag> tag = parse_language_tag(*system_tag);
  if (!tag || ascii_upper(tag->language) != "ZH") return kEnglish;
  if (tag->script) return ascii_upper(*tag->script) == "HANS" ? kChinese : kEnglish;
  if (!tag->region) return kChinese;
  const std::string region = ascii_upper(*tag->region);
  return (region == "TW" || region == "HK" || region == "MO") ? kEnglish : kChinese;
}

void choose_ui_locale() {
  const std::optional<std::string> tag = system_locale();
  set_current_locale(std::string(ui_locale_for(tag)));
}

}  // namespace vamu
