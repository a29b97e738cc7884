// The grammar, subtag by subtag:
//   langtag    = language ["-" script] ["-" region] *("-" variant) *("-" extension)
//                ["-" privateuse]
//   language   = 2*3ALPHA ["-" extlang] / 4ALPHA / 5*8ALPHA
//   extlang    = 3ALPHA *2("-" 3ALPHA)
//   script     = 4ALPHA
//   region     = 2ALPHA / 3DIGIT
//   variant    = 5*8alphanum / (DIGIT 3alphanum)
//   extension  = singleton 1*("-" (2*8alphanum)), singleton any alphanum but x
//   privateuse = "x" 1*("-" (1*8alphanum))
// At each position the kinds that may follow differ in length or in their first character,
// so one left-to-right pass decides well-formedness without backtracking.
#include "vamu-reporter/src/i18n/language_tag.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vamu {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

bool all_of(std::string_view s, bool (*pred)(char)) {
  return std::all_of(s.begin(), s.end(), pred);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

constexpr std::array<std::string_view, 26> kGrandfathered = {
    // irregular: do not fit the langtag grammar
    "en-GB-oed", "i-ami", "i-bnn", "i-default", "i-enochian", "i-hak", "i-klingon", "i-lux",
    "i-mingo", "i-navajo", "i-pwn", "i-tao", "i-tay", "i-tsu", "sgn-BE-FR", "sgn-BE-NL",
    "sgn-CH-DE",
    // regular: fit it, but their subtags are not what the grammar would make of them
    "art-lojban", "cel-gaulish", "no-bok", "no-nyn", "zh-guoyu", "zh-hakka", "zh-min", "zh-min-nan",
    "zh-xiang"};

std::vector<std::string_view> split_subtags(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

bool is_private_use_singleton(std::string_view s) { return s.size() == 1 && lower(s[0]) == 'x'; }

// "x" 1*("-" 1*8alphanum) from parts[i] to the end.
bool private_use_to_end(const std::vector<std::string_view>& parts, std::size_t i) {
  if (i >= parts.size() || !is_private_use_singleton(parts[i])) return false;
  if (i + 1 >= parts.size()) return false;
  for (std::size_t k = i + 1; k < parts.size(); ++k) {
    if (parts[k].empty() || parts[k].size() > 8 || !all_of(parts[k], is_alnum)) return false;
  }
  return true;
}

std::optional<LanguageTag> parse_langtag(const std::vector<std::string_view>& parts) {
  LanguageTag tag;
  std::size_t i = 0;
  const std::string_view first = parts[0];
  if (first.size() < 2 || first.size() > 8 || !all_of(first, is_alpha)) return std::nullopt;
  tag.language = first;
  ++i;
  if (first.size() <= 3) {  // up to three extended language subtags
    for (int n = 0; n < 3 && i < parts.size() && parts[i].size() == 3 && all_of(parts[i], is_alpha);
         ++n) {
      ++i;
    }
  }
  if (i < parts.size() && parts[i].size() == 4 && all_of(parts[i], is_alpha)) {
    tag.script = std::string(parts[i++]);
  }
  if (i < parts.size() && ((parts[i].size() == 2 && all_of(parts[i], is_alpha)) ||
                           (parts[i].size() == 3 && all_of(parts[i], is_digit)))) {
    tag.region = std::string(parts[i++]);
  }
  while (i < parts.size() && all_of(parts[i], is_alnum) &&
         ((parts[i].size() >= 5 && parts[i].size() <= 8) ||
          (parts[i].size() == 4 && is_digit(parts[i][0])))) {
    ++i;
  }
  // Extensions: a singleton other than x, then one or more subtags of 2 to 8 characters.
  while (i < parts.size() && parts[i].size() == 1 && is_alnum(parts[i][0]) &&
         !is_private_use_singleton(parts[i])) {
    ++i;
    std::size_t count = 0;
    while (i < parts.size() && parts[i].size() >= 2 && parts[i].size() <= 8 &&
           all_of(parts[i], is_alnum)) {
      ++i;
      ++count;
    }
    if (count == 0) return std::nullopt;
  }
  if (i == parts.size()) return tag;
  if (private_use_to_end(parts, i)) return tag;
  return std::nullopt;
}

}  // namespace

std::optional<LanguageTag> parse_language_tag(std::string_view text) {
  for (std::string_view g : kGrandfathered) {
    if (equals_ignoring_case(text, g)) {
      return LanguageTag{std::string(text.substr(0, text.find('-'))), std::nullopt, std::nullopt};
    }
  }
  const std::vector<std::string_view> parts = split_subtags(text);
  if (private_use_to_end(parts, 0)) return LanguageTag{};
  return parse_langtag(parts);
}

}  // namespace vamu
