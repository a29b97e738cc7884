// Language tags as the desktop's locale settings give them (zh-CN, zh-Hans-TW, sr-Latn-RS):
// a strict well-formedness check after the grammar of RFC 5646 and the subtags the locale
// choice looks at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vamu {

// The subtags of a well-formed tag, in the letter case in which they were written.
struct LanguageTag {
  // Primary language subtag ("zh" in zh-yue-HK); empty for a tag that is private use only.
  std::string language;
  std::optional<std::string> script;  // four letters, as in Hans
  std::optional<std::string> region;  // two letters or three digits
  bool operator==(const LanguageTag&) const = default;
};

// The subtags of `text`, or nothing when it is not a well-formed tag: a langtag, a private-use
// tag ("x-..."), or one of the 26 grandfathered tags, compared ignoring ASCII case. A
// grandfathered tag gives its first subtag as the language and no script or region, so
// zh-min-nan reads as zh.
std::optional<LanguageTag> parse_language_tag(std::string_view text);

}  // namespace vamu
