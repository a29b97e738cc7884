// Locale to script region, and the family lists of each group.
#include "system_fonts/font_region.h"

#include <algorithm>
#include <cctype>

namespace vamu {

namespace {

std::string normalise_locale(std::string_view locale) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!locale.empty() && is_space(locale.front())) locale.remove_prefix(1);
  while (!locale.empty() && is_space(locale.back())) locale.remove_suffix(1);
  std::string text;
  for (char c : locale) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
    text += c;
  }
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  return text;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

FontRegion region_from_locale(std::string_view locale) {
  const std::string text = normalise_locale(locale);
  if (contains(text, "-cyrl")) return FontRegion::Cyrillic;
  if (contains(text, "-latn")) return FontRegion::Latin;
  if (text.size() < 2) return FontRegion::Unknown;
  const std::string_view lang = std::string_view(text).substr(0, 2);
  if (lang == "ko") return FontRegion::Korean;
  if (lang == "ja") return FontRegion::Japanese;
  if (lang == "zh") {
    for (std::string_view traditional : {"hant", "-tw", "-hk", "-mo"}) {
      if (contains(text, traditional)) return FontRegion::TraditionalChinese;
    }
    return FontRegion::SimplifiedChinese;
  }
  for (std::string_view cyrillic : {"ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "tg", "mn"}) {
    if (lang == cyrillic) return FontRegion::Cyrillic;
  }
  for (std::string_view latin : {"en", "fr", "de"}) {
    if (lang == latin) return FontRegion::Latin;
  }
  return FontRegion::Unknown;
}

std::vector<FontGroup> region_groups(FontRegion region) {
  using G = FontGroup;
  switch (region) {
    case FontRegion::Korean:
      return {G::Korean, G::Japanese, G::SimplifiedChinese, G::TraditionalChinese, G::Latin};
    case FontRegion::Japanese:
      return {G::Japanese, G::Korean, G::SimplifiedChinese, G::TraditionalChinese, G::Latin};
    case FontRegion::SimplifiedChinese:
      return {G::SimplifiedChinese, G::TraditionalChinese, G::Korean, G::Japanese, G::Latin};
    case FontRegion::TraditionalChinese:
      return {G::TraditionalChinese, G::SimplifiedChinese, G::Korean, G::Japanese, G::Latin};
    case FontRegion::Cyrillic:
      return {G::Cyrillic,           G::Latin,   G::Korean, G::SimplifiedChinese,
              G::TraditionalChinese, G::Japanese};
    case FontRegion::Latin:
    case FontRegion::Unknown:
      break;
  }
  return {G::Latin,   G::Cyrillic, G::Korean, G::SimplifiedChinese, G::TraditionalChinese,
          G::Japanese};
}

std::vector<std::string> sans_families(FontGroup group, std::span<const std::string> named) {
  switch (group) {
    case FontGroup::Latin:
      return {"Noto Sans",      "Segoe UI",    "Arial",           "SF Pro Text",
              "Helvetica Neue", "DejaVu Sans", "Liberation Sans", "Roboto"};
    case FontGroup::Korean:
      return {"Noto Sans KR", "Noto Sans CJK KR", "Malgun Gothic", "Apple SD Gothic Neo",
              "NanumGothic"};
    case FontGroup::SimplifiedChinese:
      return {"Noto Sans SC", "Noto Sans CJK SC", "Microsoft YaHei",
              "PingFang SC",  "SimHei",           "SimSun"};
    case FontGroup::TraditionalChinese:
      return {"Noto Sans TC", "Noto Sans CJK TC", "Microsoft JhengHei", "PingFang TC"};
    case FontGroup::Japanese:
      return {"Noto Sans JP", "Noto Sans CJK JP", "Yu Gothic", "Hiragino Sans", "Meiryo"};
    case FontGroup::Cyrillic:
      return {"Noto Sans", "DejaVu Sans", "Segoe UI", "Arial", "Tahoma", "Times New Roman"};
    case FontGroup::Family:
      break;
  }
  return {named.begin(), named.end()};
}

std::vector<std::string> serif_families(FontGroup group, std::span<const std::string> named) {
  switch (group) {
    case FontGroup::Latin:
      return {"Noto Serif",       "Times New Roman", "Georgia",
              "Liberation Serif", "DejaVu Serif",    "Times"};
    case FontGroup::Korean:
      return {"Noto Serif KR", "Noto Serif CJK KR", "Batang", "AppleMyungjo", "NanumMyeongjo"};
    case FontGroup::SimplifiedChinese:
      return {"Noto Serif SC", "Noto Serif CJK SC", "Songti SC", "SimSun"};
    case FontGroup::TraditionalChinese:
      return {"Noto Serif TC", "Noto Serif CJK TC", "Songti TC", "PMingLiU"};
    case FontGroup::Japanese:
      return {"Noto Serif JP", "Noto Serif CJK JP", "Yu Mincho", "Hiragino Mincho ProN",
              "MS Mincho"};
    case FontGroup::Cyrillic:
      return {"Noto Serif", "Times New Roman", "Georgia", "Liberation Serif", "DejaVu Serif"};
    case FontGroup::Family:
      break;
  }
  return {named.begin(), named.end()};
}

std::vector<std::string> font_search_list(std::span<const FontGroup> groups, FontStyle style,
                                          std::span<const std::string> named) {
  std::vector<std::string> list;
  for (FontGroup group : groups) {
    if (style == FontStyle::Serif) {
      auto serif = serif_families(group, named);
      list.insert(list.end(), serif.begin(), serif.end());
    }
    auto sans = sans_families(group, named);
    list.insert(list.end(), sans.begin(), sans.end());
  }
  return list;
}

}  // namespace vamu
