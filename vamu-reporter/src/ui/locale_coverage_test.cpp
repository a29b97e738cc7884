// Whether the fonts found draw a language's texts: only the characters that language needs
// beyond English count, so a Chinese font without an emoji font keeps the Chinese texts.
#include "vamu-reporter/src/ui/locale_coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system_fonts/install_fonts.h"
#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/translation_table.h"

namespace vamu {
namespace {

struct CoverageCase {
  std::string name;
  std::vector<FontCandidate> fonts;
  std::string locale;
  bool drawn;
};

void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.name; }

const FontCandidate kDejaVuSans{"DejaVu Sans", "system:DejaVu Sans:0",
                                FontSourcePath{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
                                0};
// Without the hourglass of the sending button, which both languages' texts hold.
const FontCandidate kNotoSansCjkSc{
    "Noto Sans CJK SC", "system:Noto Sans CJK SC:1",
    FontSourcePath{"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}, 2};

class LocaleCoverageTest : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(LocaleCoverageTest, CountsOnlyWhatTheLanguageNeedsBeyondEnglish) {
  const CoverageCase& c = GetParam();
  ImFontAtlas baked;
  GlyphAtlas atlas(1.0f);
  ASSERT_EQ(apply_candidates(atlas.font_context(), c.fonts).size(), c.fonts.size());
  for (const char* locale : {"en-US", "zh-CN"}) {
    for (const auto& key : translation_keys(locale)) {
      atlas.require(lookup_translation(locale, key).value_or(""));
    }
  }
  atlas.build(baked);
  ASSERT_FALSE(atlas.draws("\u23F3")) << "the case needs fonts without the hourglass";
  EXPECT_EQ(locale_texts_drawn(atlas, c.locale), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, LocaleCoverageTest,
    ::testing::Values(CoverageCase{"ChineseFontWithoutEmoji", {kNotoSansCjkSc}, "zh-CN", true},
                      CoverageCase{"LatinFontOnly", {kDejaVuSans}, "zh-CN", false},
                      CoverageCase{"EnglishWithALatinFont", {kDejaVuSans}, "en-US", true}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
