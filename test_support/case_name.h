// Test support: a case name for a value-parameterized table whose rows are named by a text they
// already hold (a locale, a language tag, a key). GoogleTest takes only ASCII letters, digits
// and "_" in a name, so every other byte becomes "_"; an empty text is "Empty".
#pragma once

#include <string>
#include <string_view>

namespace vamu::testing {

inline std::string case_name(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name(text);
  for (char& c : name) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) c = '_';
  }
  return name;
}

}  // namespace vamu::testing
