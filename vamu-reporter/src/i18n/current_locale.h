// The process-wide UI locale tag that every lookup of a displayed text uses. It starts as
// "en" (no table entry, so English through the fallback) until the locale choice sets it.
#pragma once

#include <string>

namespace vamu {

// The current locale tag, read as a whole.
std::string current_locale();

// Replaces the current locale tag as a whole; safe from any thread.
void set_current_locale(std::string tag);

}  // namespace vamu
