// Which script region a locale belongs to, and the font families tried for each region,
// in the order the window prefers them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vamu {

enum class FontRegion : std::uint8_t {
  Korean,
  Japanese,
  SimplifiedChinese,
  TraditionalChinese,
  Cyrillic,
  Latin,
  Unknown,
};

enum class FontStyle : std::uint8_t { Sans, Serif };

// A set of families to try. `Family` carries a caller-given list of names.
enum class FontGroup : std::uint8_t {
  Latin,
  Korean,
  SimplifiedChinese,
  TraditionalChinese,
  Japanese,
  Cyrillic,
  Family,
};

// The script region of a locale tag such as "zh_CN.UTF-8" or "sr-Latn-RS". Never fails:
// anything unrecognised is `Unknown`.
FontRegion region_from_locale(std::string_view locale);

// The groups searched for a region, most preferred first.
std::vector<FontGroup> region_groups(FontRegion region);

// The fixed family lists of a group; `named` is what the `Family` group carries.
std::vector<std::string> sans_families(FontGroup group, std::span<const std::string> named = {});
std::vector<std::string> serif_families(FontGroup group, std::span<const std::string> named = {});

// The list of family names walked for the groups in order: with `Serif` each group's serif
// families then its sans families, with `Sans` its sans families only. Duplicates stay, so
// a name's index in this list is its position.
std::vector<std::string> font_search_list(std::span<const FontGroup> groups, FontStyle style,
                                          std::span<const std::string> named = {});

}  // namespace vamu
