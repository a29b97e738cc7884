/*
 * Checks how the platform data directory is chosen and how it becomes the base directory. The
 * table feeds choose_platform_data_dir made-up variables and a counting password lookup, so it
 * checks the answer and also whether the lookup ran. The tests after it give
 * base_dir_from_data_dir fixed directories and build their expectations from app_identifier(), so
 * they hold for whatever identifier is built in. The last test alone reads the machine's password
 * database and takes its expectation from the same entry.
 */
#include "data_dirs/platform_base_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "data_dirs/app_identifier.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

using OptText = std::optional<std::string>;

struct DataDirCase {
  const char* name;
  OptText xdg;
  OptText home;
  OptText passwd;
  OptText expected;
  // True exactly in the rows where HOME is unset or empty and XDG_DATA_HOME gave no answer.
  bool asks_passwd;
};

void PrintTo(const DataDirCase& c, std::ostream* os) { *os << c.name; }

class PlatformDataDirTest : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(PlatformDataDirTest, FirstApplicableSourceWins) {
  // A reference, not a copy: the views made below point into the strings of the parameter, which
  // outlives the test body.
  const auto& c = GetParam();
  int asked = 0;
  auto passwd = [&]() -> OptText {
    ++asked;
    return c.passwd;
  };
  auto view = [](const OptText& t) -> std::optional<std::string_view> {
    if (!t) return std::nullopt;
    return std::string_view(*t);
  };
  EXPECT_EQ(choose_platform_data_dir(view(c.xdg), view(c.home), passwd), c.expected);
  EXPECT_EQ(asked, c.asks_passwd ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PlatformDataDirTest,
    ::testing::Values(
        DataDirCase{"AbsoluteXdg", "/x/share", "/home/u", "/pw", "/x/share", false},
        DataDirCase{"XdgNeedNotBeUtf8", "/x/\xff", std::nullopt, "/pw", "/x/\xff", false},
        DataDirCase{"RelativeXdgIgnored", "x/share", "/home/u", "/pw", "/home/u/.local/share",
                    false},
        DataDirCase{"EmptyXdgIgnored", "", "/home/u", "/pw", "/home/u/.local/share", false},
        DataDirCase{"HomeWithSlash", std::nullopt, "/home/u/", "/pw", "/home/u/.local/share",
                    false},
        DataDirCase{"RelativeHomeTaken", std::nullopt, "rel", "/pw", "rel/.local/share", false},
        DataDirCase{"EmptyHomeFallsToPasswd", std::nullopt, "", "/pw", "/pw/.local/share", true},
        DataDirCase{"UnsetHomeFallsToPasswd", std::nullopt, std::nullopt, "/pw", "/pw/.local/share",
                    true},
        DataDirCase{"NothingAtAll", "rel", "", std::nullopt, std::nullopt, true}),
    vamu::testing::RowName());

TEST(PlatformBaseDirTest, BaseIsDataDirJoinedWithIdentifier) {
  auto base = base_dir_from_data_dir("/x/share");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(*base, "/x/share/" + std::string(app_identifier()));
}

TEST(PlatformBaseDirTest, NonUtf8BaseFailsWithReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit after it: "\xfed" would be one
  // escape, not the byte 0xFE followed by "d".
  auto base = base_dir_from_data_dir(
      "/x/\xff\xfe"
      "d");
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error(), BaseDirError(NonUtf8RootError{"/x/\xff\xfe"
                                                        "d/" +
                                                        std::string(app_identifier())}));
  // The two bad bytes become one U+FFFD each (EF BF BD in UTF-8), while the error itself keeps the
  // raw bytes.
  EXPECT_EQ(base_dir_error_text(base.error()),
            "base app data directory is not valid UTF-8: /x/\xEF\xBF\xBD\xEF\xBF\xBD"
            "d/" +
                std::string(app_identifier()));
}

TEST(PlatformBaseDirTest, UnknownDirText) {
  EXPECT_EQ(base_dir_error_text(UnknownPlatformDataDir{}),
            "the platform application data directory could not be determined");
}

TEST(PlatformBaseDirTest, PasswordDatabaseHomeOfRealUser) {
  const struct passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') {
    EXPECT_EQ(password_database_home(), std::nullopt);
  } else {
    EXPECT_EQ(password_database_home(), std::string(pw->pw_dir));
  }
}

}  // namespace
}  // namespace vamu
