// Reads the variables with getenv only: nothing here modifies the environment, so the
// window's font choice may call it from its own thread.
#include "vamu-reporter/src/i18n/system_locale.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace vamu {
namespace {

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string_view> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (text.empty() || !utf8::is_valid(text)) return std::nullopt;
  return text;
}

void append_unique(std::vector<std::string>& tags, std::string tag) {
  if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
}

}  // namespace

std::string env_locale_to_tag(std::string_view value) {
  std::string tag(value.substr(0, value.find_first_of(".@")));
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> system_locales() {
  std::vector<std::string> tags;
  if (const auto language = usable_env("LANGUAGE")) {
    std::string_view rest = *language;
    while (true) {
      const auto colon = rest.find(':');
      append_unique(tags, env_locale_to_tag(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = usable_env(name)) append_unique(tags, env_locale_to_tag(*value));
  }
  return tags;
}

std::optional<std::string> system_locale() {
  std::vector<std::string> tags = system_locales();
  if (tags.empty()) return std::nullopt;
  return std::move(tags.front());
}

}  // namespace vamu
