// Test support: case names for value-parameterized tables: the name a row carries, or one
// made from a text the row already holds (a locale, a language tag, a key). GoogleTest takes only
// ASCII letters, digits and "_" in a name: letters and digits stay, the usual separators "-", "_"
// and "." become "_", and every other byte is "_" and its two hex digits ("zh CN" is zh_20CN). An
// empty text is "Empty". Texts that differ only in their separators share a name; GoogleTest
// refuses that.
#pragma once

#include <string>
#include <string_view>

namespace vamu::testing {

// The name generator of a table whose rows carry their case name in a member `label`, or in
// `name` where a row has no `label` (a row whose `name` is data of the case has a `label`).
// The fourth argument of INSTANTIATE_TEST_SUITE_P.
struct RowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    if constexpr (requires { info.param.label; }) {
      return std::string(info.param.label);
    } else {
      return std::string(info.param.name);
    }
  }
};

inline std::string case_name(std::string_view text) {
  if (text.empty()) return "Empty";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (c == '-' || c == '_' || c == '.') {
      name += '_';
    } else {
      name += '_';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name;
}

}  // namespace vamu::testing
