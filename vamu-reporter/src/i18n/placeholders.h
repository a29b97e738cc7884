// Named placeholders in translated texts: "%{name}" is replaced by the value given for
// that name, as in "%{value} KB" or "Could not turn on safe mode: %{error}".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vamu {

struct Placeholder {
  std::string_view name;
  std::string_view value;
};

// The text with every "%{name}" of a listed name replaced by its value. Everything else,
// including a placeholder whose name is not listed, stays as written. Values are inserted
// as they are: a value that itself looks like a placeholder is not replaced again.
std::string substitute_placeholders(std::string_view text, const std::vector<Placeholder>& values);

}  // namespace vamu
