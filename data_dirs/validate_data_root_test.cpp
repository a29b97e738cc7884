/*
 * Checks the data root validation with a table of paths, each run as its own test. A row either
 * expects acceptance or gives the full error message, so the kind of failure is checked through
 * its wording. The path kept in the error must also equal the input unchanged.
 */
#include "data_dirs/validate_data_root.h"

#include <gtest/gtest.h>

#include "test_support/case_name.h"

namespace vamu {
namespace {

struct ValidateCase {
  const char* name;
  std::string path;
  std::optional<std::string> error_text;  // nullopt: accepted
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name << " " << c.path; }

class ValidateDataRootTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateDataRootTest, AcceptsOrNamesTheProblem) {
  const auto& c = GetParam();
  const auto result = validate_data_root(c.path);
  if (!c.error_text) {
    // The streamed text is evaluated only when the check fails, which is when an error exists to
    // be read.
    EXPECT_TRUE(result.has_value()) << result.error().text();
  } else {
    // ASSERT ends the test here if the path was accepted, since the lines below read an error that
    // would not exist.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), *c.error_text);
    EXPECT_EQ(result.error().path, c.path);
  }
}

// "/srv/a..b" and "/srv/..." hold two dots in a row, so a plain substring search for ".." would
// fail these rows.
INSTANTIATE_TEST_SUITE_P(
    Paths, ValidateDataRootTest,
    ::testing::Values(
        ValidateCase{"PlainAbsolute", "/srv/vamu", std::nullopt},
        ValidateCase{"FileSystemRoot", "/", std::nullopt},
        ValidateCase{"DotsInsideAName", "/srv/a..b", std::nullopt},
        ValidateCase{"SingleDotComponent", "/srv/./b", std::nullopt},
        ValidateCase{"SingleDotAtEnd", "/srv/.", std::nullopt},
        ValidateCase{"RepeatedSeparators", "//srv///b/", std::nullopt},
        ValidateCase{"ThreeDots", "/srv/...", std::nullopt},
        ValidateCase{"Empty", "", "data root is not an absolute path: "},
        ValidateCase{"Relative", "relative/root",
                     "data root is not an absolute path: relative/root"},
        ValidateCase{"DotRelative", "./srv", "data root is not an absolute path: ./srv"},
        ValidateCase{"ParentInTheMiddle", "/srv/a/../b",
                     "data root contains `..` components: /srv/a/../b"},
        ValidateCase{"ParentOfRoot", "/..", "data root contains `..` components: /.."},
        ValidateCase{"ParentAtEnd", "/srv/..", "data root contains `..` components: /srv/.."},
        ValidateCase{"ParentAfterRepeatedSeparators", "/srv//../",
                     "data root contains `..` components: /srv//../"}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
