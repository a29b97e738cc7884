/*
 * Checks placeholder substitution twice: on hand-written texts, which pin the scanning rules, and
 * on texts fetched from the built-in translation table, which pin that the names used there are
 * the ones the values are given under. Both tests are parameterised and end in the same call to
 * substitute_placeholders. The second depends on translate finding the key first, and its expected
 * strings therefore change whenever the table's wording does.
 */
#include "vamu-reporter/src/i18n/placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/translation_table.h"

namespace vamu {
namespace {

struct SubstitutionCase {
  const char* name;
  std::string text;
  // Name and value pairs are owned strings here; the test turns them into the views that
  // Placeholder holds.
  std::vector<std::pair<std::string, std::string>> values;
  std::string expected;
};

// The short name identifies a failing row, since the texts themselves are full of similar-looking
// braces.
void PrintTo(const SubstitutionCase& c, std::ostream* os) { *os << c.name; }

class SubstitutionTest : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(SubstitutionTest, ReplacesListedNamesOnly) {
  std::vector<Placeholder> values;
  // Placeholder holds string views, so the pairs are bound by reference: the views point into the
  // stored parameter, which outlives the call. Views into a copied pair would dangle after each
  // loop step.
  for (const auto& [name, value] : GetParam().values) values.push_back({name, value});
  EXPECT_EQ(substitute_placeholders(GetParam().text, values), GetParam().expected);
}

// In HalfPlaceholderInValueNotJoined the first value puts "%{" into the output and the second adds
// "v". The scan runs over the input text only, so the pieces are not read together as the start of
// a new placeholder. The unclosed "%{value" in OtherShapesKept has no "}" after it and is copied
// character by character.
INSTANTIATE_TEST_SUITE_P(
    Texts, SubstitutionTest,
    ::testing::Values(
        SubstitutionCase{"NoValuesLeavesThePlaceholder", "%{value} B", {}, "%{value} B"},
        SubstitutionCase{"OneValue", "%{value} KB", {{"value", "1.5"}}, "1.5 KB"},
        SubstitutionCase{"SameNameTwice", "%{value}%{value}", {{"value", "7"}}, "77"},
        SubstitutionCase{"UnlistedNameKept", "%{value} %{error}", {{"error", "E"}}, "%{value} E"},
        SubstitutionCase{"ValuesInAnyOrder", "%{a}-%{b}", {{"b", "2"}, {"a", "1"}}, "1-2"},
        SubstitutionCase{"EmptyValue", "%{value}", {{"value", ""}}, ""},
        // A value is inserted as it is, never scanned for placeholders again.
        SubstitutionCase{
            "ValueNotScannedAgain", "%{error}", {{"error", "%{error} x"}}, "%{error} x"},
        SubstitutionCase{"HalfPlaceholderInValueNotJoined",
                         "%{error}%{value}",
                         {{"error", "%{"}, {"value", "v"}},
                         "%{v"},
        // Only "%{name}" exactly: other shapes stay as written.
        SubstitutionCase{"PercentBraceBeforePlaceholder", "%{%{value}", {{"value", "v"}}, "%{v"},
        SubstitutionCase{"OtherShapesKept",
                         "% {value} {value} %value %{value",
                         {{"value", "v"}},
                         "% {value} {value} %value %{value"},
        SubstitutionCase{"NamesAreCaseSensitive", "%{Value}", {{"value", "v"}}, "%{Value}"},
        SubstitutionCase{"PercentSpaceBraceKept", "100% {done}", {{"done", "x"}}, "100% {done}"},
        SubstitutionCase{"EmptyText", "", {{"value", "v"}}, ""}),
    vamu::testing::RowName());

struct TranslatedCase {
  const char* name;
  std::string locale;
  std::string key;
  // Two string views without an owner; the rows fill them from string literals, which live for the
  // whole program. A view of a temporary string would dangle before the test runs.
  Placeholder value;
  std::string expected;
};

void PrintTo(const TranslatedCase& c, std::ostream* os) { *os << c.name; }

class TranslatedSubstitutionTest : public ::testing::TestWithParam<TranslatedCase> {};

TEST_P(TranslatedSubstitutionTest, TableTextsWithTheirPlaceholder) {
  const auto text = translate(GetParam().locale, GetParam().key);
  // Must be an ASSERT, which leaves the test here: the next line dereferences the optional, and
  // that is undefined when it is empty.
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(substitute_placeholders(*text, {GetParam().value}), GetParam().expected);
}

// The byte-unit texts are the same in both locales, so those rows check the placeholder name,
// while the safe_mode_failed rows also show which language was picked.
INSTANTIATE_TEST_SUITE_P(
    Keys, TranslatedSubstitutionTest,
    ::testing::Values(
        TranslatedCase{"KilobytesEnglish", "en-US", "bytes_kb", {"value", "1.5"}, "1.5 KB"},
        TranslatedCase{"KilobytesChinese", "zh-CN", "bytes_kb", {"value", "1.5"}, "1.5 KB"},
        TranslatedCase{"BytesEnglish", "en-US", "bytes_b", {"value", "12"}, "12 B"},
        TranslatedCase{"MegabytesChinese", "zh-CN", "bytes_mb", {"value", "3.0"}, "3.0 MB"},
        TranslatedCase{"GigabytesEnglish", "en-US", "bytes_gb", {"value", "1.2"}, "1.2 GB"},
        TranslatedCase{"SafeModeFailedEnglish",
                       "en-US",
                       "safe_mode_failed",
                       {"error", "disk full"},
                       "Could not turn on safe mode: disk full"},
        // No space after the full-width colon.
        TranslatedCase{"SafeModeFailedChinese",
                       "zh-CN",
                       "safe_mode_failed",
                       {"error", "disk full"},
                       "无法开启安全模式：disk full"},
        // The wrong name leaves the placeholder as written.
        TranslatedCase{"SafeModeFailedOtherNameKeepsPlaceholder",
                       "en-US",
                       "safe_mode_failed",
                       {"value", "x"},
                       "Could not turn on safe mode: %{error}"}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
