/*
 * Table-driven checks of parse_language_tag: a row pairs a text with the subtags it must give, or
 * with nothing when the text must be refused. One parameterised test compares the two, and two
 * instantiations feed it the accepted and the refused texts through small row builders. The
 * printers make a failed comparison show subtags and text instead of raw bytes.
 */
#include "vamu-reporter/src/i18n/language_tag.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support/case_name.h"

namespace vamu {
namespace {

struct TagCase {
  std::string text;
  std::optional<LanguageTag> expected;  // nothing: not well-formed
};

}  // namespace

// Stands in vamu itself, not in the unnamed namespace: gtest finds PrintTo by argument-dependent
// lookup, which searches the namespace of LanguageTag and would not look into an unnamed one
// nested in it.
void PrintTo(const LanguageTag& t, std::ostream* os) {
  *os << "{language '" << t.language << "', script '" << t.script.value_or("-") << "', region '"
      << t.region.value_or("-") << "'}";
}

namespace {

// TagCase belongs to the unnamed namespace, so its printer has to be here for the same lookup to
// find it.
void PrintTo(const TagCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class LanguageTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(LanguageTagTest, WellFormednessAndSubtags) {
  // The defaulted == compares strings exactly, so "ZH-cn" must come back as ZH and cn, not
  // normalised. An empty expectation matches only an empty result.
  EXPECT_EQ(parse_language_tag(GetParam().text), GetParam().expected);
}

// Passing {} for the script leaves it absent, which lets a row name a region alone.
LanguageTag Tag(std::string language, std::optional<std::string> script = std::nullopt,
                std::optional<std::string> region = std::nullopt) {
  return LanguageTag{std::move(language), std::move(script), std::move(region)};
}

TagCase Ok(std::string text, LanguageTag tag) { return {std::move(text), std::move(tag)}; }
TagCase Bad(std::string text) { return {std::move(text), std::nullopt}; }

// Subtags between language and region are accepted but not kept: zh-yue-HK gives zh and HK, and
// yue appears nowhere in the result. The text alone names each test, and gtest requires unique
// names within an instantiation.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, LanguageTagTest,
    ::testing::Values(Ok("zh", Tag("zh")), Ok("zh-CN", Tag("zh", {}, "CN")),
                      Ok("ZH-cn", Tag("ZH", {}, "cn")), Ok("zh-Hans", Tag("zh", "Hans")),
                      Ok("zh-Hant-TW", Tag("zh", "Hant", "TW")),
                      Ok("sr-Latn-RS", Tag("sr", "Latn", "RS")), Ok("es-419", Tag("es", {}, "419")),
                      Ok("POSIX", Tag("POSIX")), Ok("abcdefgh", Tag("abcdefgh")),
                      // Extended language subtags, at most three.
                      Ok("zh-yue", Tag("zh")), Ok("zh-yue-HK", Tag("zh", {}, "HK")),
                      Ok("zh-abc-def-ghi-Hans", Tag("zh", "Hans")),
                      // Variants: 5 to 8 characters, or a digit and three more.
                      Ok("de-DE-1996", Tag("de", {}, "DE")), Ok("sl-rozaj-biske", Tag("sl")),
                      Ok("de-CH-1901-x-foo", Tag("de", {}, "CH")),
                      // Extensions and private use.
                      Ok("en-US-u-ca-gregory", Tag("en", {}, "US")), Ok("en-a-bbb-c-dd", Tag("en")),
                      Ok("zh-CN-x-priv", Tag("zh", {}, "CN")), Ok("en-X-a-12345678", Tag("en")),
                      Ok("x-whatever", Tag("")), Ok("X-a-b", Tag("")),
                      // Grandfathered tags give their first subtag and nothing else.
                      Ok("zh-min-nan", Tag("zh")), Ok("ZH-MIN-NAN", Tag("ZH")),
                      Ok("zh-guoyu", Tag("zh")), Ok("zh-hakka", Tag("zh")),
                      Ok("zh-xiang", Tag("zh")), Ok("zh-min", Tag("zh")), Ok("i-klingon", Tag("i")),
                      Ok("en-GB-oed", Tag("en")), Ok("sgn-BE-FR", Tag("sgn")),
                      Ok("art-lojban", Tag("art"))),
    [](const auto& info) { return vamu::testing::case_name(info.param.text); });

// Many rows sit one step past an accepted one: nine letters against "abcdefgh", nine private-use
// characters against "12345678", a trailing "-x" after the otherwise accepted "en-GB-oed". In
// "en-a-x-foo" the extension "a" has no subtag of its own before "x" begins private use.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, LanguageTagTest,
    ::testing::Values(Bad(""), Bad("C"), Bad("c"), Bad("e"), Bad("abcdefghi"), Bad("zh-"),
                      Bad("-zh"), Bad("zh--CN"), Bad("zh_CN"), Bad("zh-CN.UTF-8"), Bad("z1"),
                      Bad("zh-C"), Bad("zh-CN-C"), Bad("en-US-abcdefghi"),
                      Bad("zh-abc-def-ghi-jkl"),  // a fourth extended language subtag
                      Bad("abcd-abc"),            // extended language after a 4-letter language
                      Bad("en-a"), Bad("en-a-x-foo"), Bad("en-x"), Bad("x"), Bad("en-x-"),
                      Bad("en-x-123456789"), Bad("i-foo"), Bad("i"), Bad("en-GB-oed-x"),
                      Bad("zh-CN-Hans"),  // script after region
                      Bad("en-1234-US"),  // region after variant
                      Bad("en-a-bb-x"),   // private use without a subtag
                      Bad("zh-\xe4\xb8\xad"), Bad("zh CN"), Bad("zh-CN ")),
    [](const auto& info) { return vamu::testing::case_name(info.param.text); });

}  // namespace
}  // namespace vamu
