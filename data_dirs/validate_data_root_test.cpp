#include "data_dirs/validate_data_root.h"

#include <gtest/gtest.h>

namespace vamu {
namespace {

struct ValidateCase {
  std::string path;
  std::optional<std::string> error_text;  // nullopt: accepted
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.path; }

class ValidateDataRootTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateDataRootTest, AcceptsOrNamesTheProblem) {
  const auto& c = GetParam();
  const auto result = validate_data_root(c.path);
  if (!c.error_text) {
    EXPECT_TRUE(result.has_value()) << result.error().text();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), *c.error_text);
    EXPECT_EQ(result.error().path, c.path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ValidateDataRootTest,
    ::testing::Values(
        ValidateCase{"/srv/vamu", std::nullopt}, ValidateCase{"/", std::nullopt},
        ValidateCase{"/srv/a..b", std::nullopt}, ValidateCase{"/srv/./b", std::nullopt},
        ValidateCase{"/srv/.", std::nullopt}, ValidateCase{"//srv///b/", std::nullopt},
        ValidateCase{"/srv/...", std::nullopt},
        ValidateCase{"", "data root is not an absolute path: "},
        ValidateCase{"relative/root", "data root is not an absolute path: relative/root"},
        ValidateCase{"./srv", "data root is not an absolute path: ./srv"},
        ValidateCase{"/srv/a/../b", "data root contains `..` components: /srv/a/../b"},
        ValidateCase{"/..", "data root contains `..` components: /.."},
        ValidateCase{"/srv/..", "data root contains `..` components: /srv/.."},
        ValidateCase{"/srv//../", "data root contains `..` components: /srv//../"}));

}  // namespace
}  // namespace vamu
