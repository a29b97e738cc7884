// The desktop's locale preferences from the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG), as locale tags such as zh-CN: encoding and modifier dropped, "_" turned into "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vamu {

// The characters before the first "." or "@" (the whole value when it has neither), with
// every "_" replaced by "-". Case and everything else stay as they are; never fails.
std::string env_locale_to_tag(std::string_view value);

// The tags in order of precedence: each piece of LANGUAGE (split at ":"), then LC_ALL,
// LC_MESSAGES and LANG; no tag twice. Unset, empty or non-UTF-8 variables are skipped.
// The environment is read afresh at each call.
std::vector<std::string> system_locales();

// The first of system_locales(), or nothing when there is none.
std::optional<std::string> system_locale();

}  // namespace vamu
