// The window's guard against a reused pid across a step of the wall clock: a real process,
// its real start read from /proc, and reports whose wall-clock time was taken from a clock
// that was off at the report and corrected since (the machine's own clock is never stepped).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>

#include "base/boot_clock.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "vamu-reporter/src/ui/process_actions.h"
#include "vamu-reporter/src/ui/testing/sleeper_process.h"

namespace vamu {
namespace {

using namespace std::chrono_literals;

enum class Process {
  Application,  // running when the report was made
  Newcomer,     // started a second after the report, under the application's pid
};

struct ClockStepCase {
  const char* name;
  Process process;
  std::chrono::hours wall_clock_off_at_report;  // + fast, - slow; corrected since
  bool boot_time_noted;                         // false: a report from before it was noted
  bool earlier_boot = false;                    // the report's boot time lies ahead of now
  bool killed;
};

void PrintTo(const ClockStepCase& c, std::ostream* os) { *os << c.name; }

class ReusedPidAcrossClockStepsTest : public ::testing::TestWithParam<ClockStepCase> {};

// With the application's program for every process, only the start times tell the
// application from a newcomer.
TEST_P(ReusedPidAcrossClockStepsTest, OnlyTheApplicationIsKilled) {
  const ClockStepCase& c = GetParam();
  // The report is made a second before the newcomer starts, or after the application did.
  std::optional<std::uint64_t> report_boot;
  std::chrono::system_clock::time_point report_wall;
  if (c.process == Process::Newcomer) {
    report_boot = boot_clock_now_ns().value() - 1'000'000'000u;
    report_wall = std::chrono::system_clock::now() - 1s;
  }
  auto sleeper = testing::spawn_sleeper();
  if (c.process == Process::Application) {
    report_boot = boot_clock_now_ns().value();
    report_wall = std::chrono::system_clock::now();
  }
  if (c.earlier_boot) *report_boot += 3'600'000'000'000u;

  ReporterApp app;
  app.context.app_pid = static_cast<std::uint32_t>(sleeper.pid());
  app.context.app_path = "/bin/sleep";
  app.context.timestamp = testing::rfc3339_seconds(report_wall + c.wall_clock_off_at_report);
  if (c.boot_time_noted) app.context.since_boot_ns = report_boot;
  ::testing::internal::CaptureStderr();
  terminate_app(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::end_signal_within(sleeper, 2s), c.killed ? SIGKILL : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ReusedPidAcrossClockStepsTest,
    ::testing::Values(
        ClockStepCase{"ApplicationWithoutAStep", Process::Application, 0h, true, false, true},
        ClockStepCase{"NewcomerWithoutAStep", Process::Newcomer, 0h, true, false, false},
        // Fast at the report: on the wall clock the newcomer seems to have started before it.
        ClockStepCase{"NewcomerAfterTheClockWasFast", Process::Newcomer, 1h, true, false, false},
        ClockStepCase{"ApplicationAfterTheClockWasFast", Process::Application, 1h, true, false,
                      true},
        // Slow at the report: on the wall clock the application seems to have started after it.
        ClockStepCase{"ApplicationAfterTheClockWasSlow", Process::Application, -1h, true, false,
                      true},
        ClockStepCase{"NewcomerAfterTheClockWasSlow", Process::Newcomer, -1h, true, false, false},
        // A report of an earlier boot: whatever runs under its pid now is a newcomer.
        ClockStepCase{"ApplicationOfAReportOfAnEarlierBoot", Process::Application, 0h, true, true,
                      false},
        // Reports written before the boot-relative time was noted: the wall clock still decides.
        ClockStepCase{"ApplicationOfAnOlderReport", Process::Application, 0h, false, false, true},
        ClockStepCase{"NewcomerOfAnOlderReport", Process::Newcomer, -1h, false, false, false}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
