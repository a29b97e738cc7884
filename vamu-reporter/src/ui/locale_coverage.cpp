// The characters a language needs beyond English, checked against the baked body font.
#include "vamu-reporter/src/ui/locale_coverage.h"

#include <set>
#include <string>

#include "base/utf8.h"
#include "vamu-reporter/src/i18n/translation_table.h"

namespace vamu {

namespace {

std::set<char32_t> characters_of_texts(std::string_view locale) {
  std::set<char32_t> characters;
  for (const auto& key : translation_keys(locale)) {
    const std::string text = lookup_translation(locale, key).value_or("");
    // The loop header has no step: decode itself moves i past the character it read, and that ends
    // the loop.
    for (std::size_t i = 0; i < text.size();) characters.insert(utf8::decode(text, i));
  }
  return characters;
}

}  // namespace

bool locale_texts_drawn(const GlyphAtlas& atlas, std::string_view locale) {
  // Compared with itself, English would leave no character to check, so both sets are skipped.
  if (locale == "en-US") return true;
  const std::set<char32_t> english = characters_of_texts("en-US");
  std::string needed;
  for (char32_t c : characters_of_texts(locale)) {
    // The hourglass, present in both languages' texts, is dropped here; a Chinese character absent
    // from English is kept.
    if (!english.contains(c)) utf8::append(needed, c);
  }
  return atlas.draws(needed);
}

}  // namespace vamu
