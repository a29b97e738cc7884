// RFC 3339 time stamps, written and read.
#include "crash_context/rfc3339.h"

#include <gtest/gtest.h>

#include <regex>

#include "test_support/case_name.h"

namespace vamu {
namespace {

// Checks the stamps in both directions: a table of times with their exact text for the formatter,
// a pattern for the current time, and a handful of accepted and refused texts for the parser.
struct StampCase {
  const char* name;
  std::int64_t seconds;
  std::uint32_t nanoseconds;
  std::string text;
};

// Lets GoogleTest show a failing row by its name.
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class Rfc3339Test : public ::testing::TestWithParam<StampCase> {};

TEST_P(Rfc3339Test, Formats) {
  EXPECT_EQ(format_rfc3339(GetParam().seconds, GetParam().nanoseconds), GetParam().text);
}

// The rows sit on both sides of each limit: -62167219200 is the first second of year 0000 and one
// less falls back to the epoch. Nanoseconds count forward even before 1970, so -1 second plus
// 500,000,000 is half a second before the epoch.
INSTANTIATE_TEST_SUITE_P(
    Times, Rfc3339Test,
    ::testing::Values(
        StampCase{"WholeSecond", 1714557600, 0, "2024-05-01T10:00:00Z"},
        StampCase{"FractionWithoutTrailingZeros", 1714557600, 120'000'000,
                  "2024-05-01T10:00:00.12Z"},
        StampCase{"OneNanosecond", 1714557600, 1, "2024-05-01T10:00:00.000000001Z"},
        StampCase{"LastNanosecond", 1714557600, 999'999'999, "2024-05-01T10:00:00.999999999Z"},
        StampCase{"Epoch", 0, 0, "1970-01-01T00:00:00Z"},
        StampCase{"HalfSecondBeforeEpoch", -1, 500'000'000, "1969-12-31T23:59:59.5Z"},
        StampCase{"LeapDay", 951782400, 0, "2000-02-29T00:00:00Z"},
        StampCase{"FirstSecondOfYearZero", -62167219200, 0, "0000-01-01T00:00:00Z"},
        StampCase{"BeforeYearZeroFallsBackToEpoch", -62167219201, 0, "1970-01-01T00:00:00Z"},
        StampCase{"LastSecondOfYear9999", 253402300799, 7, "9999-12-31T23:59:59.000000007Z"},
        StampCase{"AfterYear9999FallsBackToEpoch", 253402300800, 0, "1970-01-01T00:00:00Z"}),
    vamu::testing::RowName());

TEST(NowTest, HasTheStampForm) {
  // The clock's value is unknown, so only the form is checked; a fraction, if present, must end in
  // a nonzero digit.
  EXPECT_TRUE(std::regex_match(now_rfc3339(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)")))
      << now_rfc3339();
}

TEST(ParseRfc3339Test, Forms) {
  using std::chrono::system_clock;
  const auto base = parse_rfc3339("2024-05-01T10:00:00Z");
  // Stops here if the base did not parse, as the lines below dereference it.
  ASSERT_TRUE(base);
  EXPECT_EQ(system_clock::to_time_t(*base), 1714557600);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T10:00:00.12Z") - *base, std::chrono::milliseconds(120));
  EXPECT_EQ(*parse_rfc3339("2024-05-01T12:00:00+02:00"), *base);
  // Each text breaks one rule: empty, no time, no offset, month 13, a point without digits, and
  // text after the "Z".
  for (const char* bad : {"", "2024-05-01", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z",
                          "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace vamu
