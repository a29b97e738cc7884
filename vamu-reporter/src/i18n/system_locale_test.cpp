/*
 * Drives the path from environment variables to displayed text: a row sets LANGUAGE, LC_ALL,
 * LC_MESSAGES and LANG, and the test then checks the tag list, the first tag, the chosen interface
 * locale and one translated button. The conversion of a single value to a tag is tested apart,
 * without touching the environment. Environment and current locale are shared by the whole
 * process, so the fixture sets all four variables before each row and puts the locale back to "en"
 * afterwards.
 */
#include "vamu-reporter/src/i18n/system_locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/current_locale.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/i18n/ui_locale.h"

namespace vamu {
namespace {

TEST(EnvLocaleToTagTest, DropsEncodingAndModifierAndReplacesUnderscores) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh_CN.UTF-8", "zh-CN"},
      {"sr_RS@latin", "sr-RS"},
      {"sr_RS.UTF-8@latin", "sr-RS"},
      {"de_DE@euro.x", "de-DE"},
      {".UTF-8", ""},
      {"", ""},
      {"ZH_cn", "ZH-cn"},
      {"zh_Hant_TW", "zh-Hant-TW"},
      {"C", "C"},
      {"en-US_x", "en-US-x"},
      {"a b_c", "a b-c"},
  };
  for (const auto& [value, tag] : cases) EXPECT_EQ(env_locale_to_tag(value), tag) << value;
}

// One environment: LANGUAGE, LC_ALL, LC_MESSAGES, LANG (nothing: unset).
struct EnvCase {
  // Absent and empty are different states: an absent value removes the variable, an empty one sets
  // it to "".
  std::optional<std::string> language, lc_all, lc_messages, lang;
  std::vector<std::string> tags;  // expected system_locales()
  // Either "en-US" or "zh-CN" in the rows below; the button check in the test relies on there
  // being just these two.
  std::string ui_locale;          // expected choice
};

void PrintTo(const EnvCase& c, std::ostream* os) {
  // Quotes a set value, so that an empty variable shows as '' and cannot be mistaken for an unset
  // one, and trailing spaces are visible.
  auto show = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "unset"; };
  *os << "LANGUAGE=" << show(c.language) << " LC_ALL=" << show(c.lc_all)
      << " LC_MESSAGES=" << show(c.lc_messages) << " LANG=" << show(c.lang);
}

// The variables that are set, each with its value: LANG_zh_CN_UTF_8, LANGUAGE_Empty__LANG_C.
std::string env_case_name(const ::testing::TestParamInfo<EnvCase>& info) {
  std::string name;
  // Listed in the order of precedence in which system_locales reads them.
  for (const auto& [variable, value] :
       {std::pair{"LANGUAGE", info.param.language}, std::pair{"LC_ALL", info.param.lc_all},
        std::pair{"LC_MESSAGES", info.param.lc_messages}, std::pair{"LANG", info.param.lang}}) {
    if (!value) continue;
    // The doubled underscore parts one variable from the next, as a single one already joins a
    // variable to its value.
    if (!name.empty()) name += "__";
    name += std::string(variable) + "_" + vamu::testing::case_name(*value);
  }
  // A row with all four variables unset would otherwise have an empty name, which gtest does not
  // accept.
  return name.empty() ? "NothingSet" : name;
}

class LocaleEnvTest : public ::testing::TestWithParam<EnvCase> {
 protected:
  // Touches all four variables for every row, also the unset ones; a value from the developer's
  // own desktop or from the previous row would otherwise join the tag list.
  void SetUp() override {
    Set("LANGUAGE", GetParam().language);
    Set("LC_ALL", GetParam().lc_all);
    Set("LC_MESSAGES", GetParam().lc_messages);
    Set("LANG", GetParam().lang);
    set_current_locale("en");
  }
  void TearDown() override { set_current_locale("en"); }
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      // The last argument asks setenv to overwrite; with 0 an existing value would stay.
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

TEST_P(LocaleEnvTest, SystemLocalesAndUiLocale) {
  EXPECT_EQ(system_locales(), GetParam().tags);
  const auto first = system_locale();
  // Calling front() on an empty vector is undefined, so the row without tags is compared with
  // nothing instead.
  if (GetParam().tags.empty()) {
    EXPECT_EQ(first, std::nullopt);
  } else {
    EXPECT_EQ(first, GetParam().tags.front());
  }
  // SetUp left the locale at "en", a value no row expects, so a call that chose nothing would fail
  // the next check.
  choose_ui_locale();
  EXPECT_EQ(current_locale(), GetParam().ui_locale);
  // The choice is what every displayed text follows.
  EXPECT_EQ(display_text("btn_quit"), GetParam().ui_locale == "zh-CN" ? "退出" : "Quit");
}

const std::nullopt_t unset = std::nullopt;
using V = std::vector<std::string>;

// "zh_CN:zh_CN.UTF-8:en" with LC_ALL "zh_CN" gives only zh-CN and en, because encodings are
// dropped before tags are compared. "zh_CN:" keeps its empty last piece as a tag, and ":zh_CN"
// starts with one, which makes the choice English. A written script outweighs the region:
// zh-Hans-TW gives Chinese, while zh-TW gives English.
INSTANTIATE_TEST_SUITE_P(
    Environments, LocaleEnvTest,
    ::testing::Values(
        EnvCase{unset, unset, unset, unset, V{}, "en-US"},
        EnvCase{unset, unset, unset, "zh_CN.UTF-8", V{"zh-CN"}, "zh-CN"},
        EnvCase{unset, unset, unset, "zh_TW.UTF-8", V{"zh-TW"}, "en-US"},
        EnvCase{unset, unset, unset, "zh_HK.UTF-8", V{"zh-HK"}, "en-US"},
        EnvCase{unset, unset, unset, "zh_MO", V{"zh-MO"}, "en-US"},
        EnvCase{unset, unset, unset, "zh_SG.UTF-8", V{"zh-SG"}, "zh-CN"},
        EnvCase{unset, unset, unset, "zh", V{"zh"}, "zh-CN"},
        EnvCase{unset, unset, unset, "zh-419", V{"zh-419"}, "zh-CN"},
        EnvCase{unset, unset, unset, "zh_tw", V{"zh-tw"}, "en-US"},
        EnvCase{"zh_Hant_TW", unset, unset, unset, V{"zh-Hant-TW"}, "en-US"},
        EnvCase{"zh_Hans_TW", unset, unset, unset, V{"zh-Hans-TW"}, "zh-CN"},
        EnvCase{"zh_hans_HK", unset, unset, unset, V{"zh-hans-HK"}, "zh-CN"},
        EnvCase{"zh_Hant", unset, unset, unset, V{"zh-Hant"}, "en-US"},
        EnvCase{"zh_Latn_CN", unset, unset, unset, V{"zh-Latn-CN"}, "en-US"},
        EnvCase{"ZH_cn", unset, unset, unset, V{"ZH-cn"}, "zh-CN"},
        EnvCase{"zh_yue_HK", unset, unset, unset, V{"zh-yue-HK"}, "en-US"},
        EnvCase{"zh_yue", unset, unset, unset, V{"zh-yue"}, "zh-CN"},
        EnvCase{"zh_CN_x_foo", unset, unset, unset, V{"zh-CN-x-foo"}, "zh-CN"},
        EnvCase{"zh_TW_u_ca_chinese", unset, unset, unset, V{"zh-TW-u-ca-chinese"}, "en-US"},
        // Grandfathered Chinese tags read as the language zh.
        EnvCase{"zh_min_nan", unset, unset, unset, V{"zh-min-nan"}, "zh-CN"},
        EnvCase{"i_klingon", unset, unset, unset, V{"i-klingon"}, "en-US"},
        EnvCase{"x_zh", unset, unset, unset, V{"x-zh"}, "en-US"},
        EnvCase{"zho_CN", unset, unset, unset, V{"zho-CN"}, "en-US"},
        // Only the first tag counts.
        EnvCase{"fr_FR:zh_CN", unset, unset, unset, V{"fr-FR", "zh-CN"}, "en-US"},
        EnvCase{"", unset, unset, "zh_CN.UTF-8", V{"zh-CN"}, "zh-CN"},
        EnvCase{"zh_CN:", unset, unset, "en_US.UTF-8", V{"zh-CN", "", "en-US"}, "zh-CN"},
        EnvCase{":zh_CN", unset, unset, unset, V{"", "zh-CN"}, "en-US"},
        EnvCase{"zh_CN:zh_CN.UTF-8:en", "zh_CN", unset, unset, V{"zh-CN", "en"}, "zh-CN"},
        EnvCase{unset, "en_US.UTF-8", unset, "en_US.UTF-8", V{"en-US"}, "en-US"},
        EnvCase{unset, unset, "en_GB", "zh_CN.UTF-8", V{"en-GB", "zh-CN"}, "en-US"},
        EnvCase{unset, "zh_CN.UTF-8", "en_GB", "en_US", V{"zh-CN", "en-GB", "en-US"}, "zh-CN"},
        EnvCase{unset, "", "", "zh_CN.GB18030", V{"zh-CN"}, "zh-CN"},
        // C, POSIX and broken values end in English.
        EnvCase{unset, unset, unset, "C.UTF-8", V{"C"}, "en-US"},
        EnvCase{unset, unset, unset, "C", V{"C"}, "en-US"},
        EnvCase{unset, unset, unset, "POSIX", V{"POSIX"}, "en-US"},
        EnvCase{unset, unset, unset, ".UTF-8", V{""}, "en-US"},
        EnvCase{unset, unset, unset, "sr_RS@latin", V{"sr-RS"}, "en-US"},
        EnvCase{unset, unset, unset, "zh_CN ", V{"zh-CN "}, "en-US"},
        // A value that is not UTF-8 is skipped as if unset.
        EnvCase{"zh_CN\xff", unset, unset, "en_US.UTF-8", V{"en-US"}, "en-US"},
        EnvCase{unset, "de_DE.ISO-8859-1@\xe9", unset, "zh_CN", V{"zh-CN"}, "zh-CN"}),
    env_case_name);

}  // namespace
}  // namespace vamu
