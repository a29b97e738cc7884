// One pass over the text; substituted values are never scanned again.
#include "vamu-reporter/src/i18n/placeholders.h"

namespace vamu {

std::string substitute_placeholders(std::string_view text, const std::vector<Placeholder>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with("%{")) {
      const auto close = text.find('}', i + 2);
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 2, close - i - 2);
        const Placeholder* match = nullptr;
        // The first entry with the name wins, so a later duplicate in `values` has no effect.
        for (const Placeholder& p : values) {
          if (p.name == name) {
            match = &p;
            break;
          }
        }
        if (match != nullptr) {
          out += match->value;
          i = close + 1;
          continue;
        }
      }
    }
    // Only one character is copied, so a placeholder starting inside a failed match is still
    // found: "%{%{value}" with value "v" copies "%" and "{", then replaces the rest, giving "%{v".
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace vamu
