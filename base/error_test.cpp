/*
 * Checks the order of messages in an error chain, the report printed from it and the fatal-stop
 * report. The printed forms are rows of a table that one parameterized test compares character for
 * character. The stop itself runs as a death test, since it ends the process that calls it.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/fatal.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

TEST(ErrorTest, ContextChainsOuterFirst) {
  Error e = Error("root").context("middle").context("outer");
  EXPECT_EQ(e.message(), "outer");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.causes()[0], "middle");
  EXPECT_EQ(e.causes()[1], "root");
  EXPECT_EQ(e.joined(), "outer: middle: root");
  // On a named object context() copies the chain, so base still holds one message afterwards; the
  // temporaries above take the overload that moves.
  const Error base("x");
  EXPECT_EQ(base.context("y").joined(), "y: x");
  EXPECT_EQ(base.joined(), "x");
}

TEST(ErrorTest, OsErrorText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

struct ReportCase {
  const char* name;
  Error error;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name when a case fails.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ErrorReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, Format) {
  EXPECT_EQ(format_error_report(GetParam().error), GetParam().expected);
}

// A lone cause has no number and a four-space indent; two or more are numbered from 0, and their
// continuation lines get seven spaces, the width of "%5zu: ".
INSTANTIATE_TEST_SUITE_P(
    Reports, ErrorReportTest,
    ::testing::Values(ReportCase{"Plain", Error("plain"), "Error: plain\n"},
                      ReportCase{"OneCause", Error("root").context("outer"),
                                 "Error: outer\n\nCaused by:\n    root\n"},
                      ReportCase{"CauseOfTwoLines", Error("line1\nline2").context("outer"),
                                 "Error: outer\n\nCaused by:\n    line1\n    line2\n"},
                      ReportCase{"NumberedCauses", Error("root").context("mid").context("outer"),
                                 "Error: outer\n\nCaused by:\n    0: mid\n    1: root\n"},
                      ReportCase{"NumberedCauseOfTwoLines",
                                 Error("a\nb").context("mid").context("outer"),
                                 "Error: outer\n\nCaused by:\n    0: mid\n    1: a\n       b\n"}),
    vamu::testing::RowName());

TEST(FatalStopTest, FormatsThreadSourceRelativeToTheTreeAndMessage) {
  const auto here = std::source_location::current();
  EXPECT_EQ(format_fatal_report("<unnamed>", "phase mutex poisoned", here),
            "thread '<unnamed>' panicked at base/error_test.cpp:" + std::to_string(here.line()) +
                ":" + std::to_string(here.column()) + ":\nphase mutex poisoned\n");
}

TEST(FatalStopTest, ReportsThreadLocationAndStatus) {
  // The statement runs in a child process on its initial thread, hence 'main'.
  EXPECT_EXIT(fatal_stop("boom"), ::testing::ExitedWithCode(101),
              "thread 'main' panicked at base/error_test.cpp:[0-9]+:[0-9]+:\nboom");
}

}  // namespace
}  // namespace vamu
