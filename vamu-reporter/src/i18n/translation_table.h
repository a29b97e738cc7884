// Lookup of the reporter's fixed texts by translation key in the built-in table of the
// locales "en-US" and "zh-CN". Lookups never fail: a missing text is an empty optional,
// and callers show the key itself (display_text does that for them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vamu {

// The text stored under exactly `locale` and exactly `key` (case-sensitive); nothing when
// either is absent. No fallback.
std::optional<std::string> lookup_translation(std::string_view locale, std::string_view key);

// The text of `key` in `locale`, else in each shorter locale (cut at the last "-", trailing
// "-x" removed), else in "en-US"; nothing when none of them has it.
std::optional<std::string> translate(std::string_view locale, std::string_view key);

// What every caller shows: `translate` in the current locale, or the key itself.
std::string display_text(std::string_view key);

// The keys stored under exactly `locale`, sorted; empty for a locale the table lacks.
std::vector<std::string> translation_keys(std::string_view locale);

}  // namespace vamu
