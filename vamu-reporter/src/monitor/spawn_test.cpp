// Starting the report window: the test executable stands in for the window (fake_window.h)
// and records what it got. The test process adopts orphans (child subreaper), so the window
// that the monitor does not wait for is still reaped here and never left behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/process_setup.h"
#include "base/spawn_detached.h"
#include "base/testing/started_as_reporter.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/signal_masks.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/monitor/report_ui.h"
#include "vamu-reporter/src/monitor/stop_signals.h"
#include "vamu-reporter/src/monitor/testing/fake_window.h"

namespace vamu {
namespace {
using namespace std::chrono_literals;
using testing::FakeWindowRecord;

bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Exit statuses of every child (adopted ones included) that ends within a few seconds.
std::vector<int> reap_children() {
  std::vector<int> statuses;
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;
    if (pid > 0) {
      statuses.push_back(status);
      continue;
    }
    std::this_thread::sleep_for(10ms);
  }
  return statuses;
}

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    record_ = dir_ / "window.record";
    ::setenv(testing::kFakeWindowRecordEnv, record_.c_str(), 1);
    ::setenv(testing::kFakeWindowHoldEnv, "1", 1);
    ::setenv("VAMU_TEST_MARKER", "marker-value", 1);
  }
  void TearDown() override {
    // Whatever a failed test left running is ended and reaped here.
    if (window_pid_ > 0) ::kill(window_pid_, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }

  // Waits for the fake window's record; empty when none came within a few seconds.
  FakeWindowRecord await_record() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(record_); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    FakeWindowRecord record = testing::read_fake_window_record(record_);
    window_pid_ = record.pid;
    return record;
  }

  const vamu::testing::TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
  std::filesystem::path record_;
  pid_t window_pid_ = 0;
};

struct ModeCase {
  const char* name;
  CrashMode mode;
  const char* show;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.show; }

class SpawnReportUi : public SpawnTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpawnReportUi, StartsThisExecutableWithFourArgumentsAndOnlyTheStandardStreams) {
  // A descriptor without close-on-exec must still not reach the window.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  const auto context = dir_ / "crash-4242.json";

  ASSERT_TRUE(spawn_report_ui(GetParam().mode, context));
  ::close(stray);

  const FakeWindowRecord record = await_record();
  ASSERT_GT(record.pid, 0) << "the window did not start";
  const std::vector<std::string> want = {"--show", GetParam().show, "--context", context.string()};
  EXPECT_EQ(record.args, want);
  EXPECT_EQ(record.exe, current_exe().value().string());
  EXPECT_EQ(record.open_fds, (std::vector<int>{0, 1, 2}));
  const std::vector<std::string> ours = {testing::fd_identity(0), testing::fd_identity(1),
                                         testing::fd_identity(2)};
  EXPECT_EQ(record.std_streams, ours);
  EXPECT_EQ(record.cwd, std::filesystem::current_path().string());
  EXPECT_EQ(record.marker_env, "marker-value");

  // spawn returned while the window still runs: it was not waited for, and the middle
  // process that detached it is already gone, so the window is an orphan adopted here.
  EXPECT_EQ(::kill(record.pid, 0), 0);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0);
  ASSERT_EQ(::kill(record.pid, SIGKILL), 0);
  EXPECT_EQ(::waitpid(record.pid, nullptr, 0), record.pid);
  window_pid_ = 0;
  EXPECT_TRUE(no_children_left());
}

INSTANTIATE_TEST_SUITE_P(Modes, SpawnReportUi,
                         ::testing::Values(ModeCase{"Crash", CrashMode::Crash, "crash"},
                                           ModeCase{"Panic", CrashMode::Panic, "panic"},
                                           ModeCase{"ShutdownTimeoutShownAsCrash",
                                                    CrashMode::ShutdownTimeout, "crash"}),
                         vamu::testing::RowName());

TEST_F(SpawnTest, WindowStartsWithNoSignalBlockedWhateverTheCallerBlocks) {
  // Starting blocks every signal for a moment; none of that, nor the caller's own mask,
  // may reach the window, also while the caller handles a signal.
  sigset_t blocked, old;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction old_usr1 {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handled, &old_usr1), 0);
  const auto restore = [&] {
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  };

  auto started = spawn_report_ui(CrashMode::Crash, dir_ / "crash-1.json");
  restore();
  ASSERT_TRUE(started) << started.error().joined();
  const FakeWindowRecord record = await_record();
  ASSERT_GT(record.pid, 0) << "the window did not start";
  EXPECT_EQ(record.blocked_signals, "0000000000000000");
}

struct StartedStateCase {
  const char* name;
  std::vector<int> ignored_at_start;  // by the application that started the monitor, or nohup
  std::vector<int> blocked_at_start;
};

void PrintTo(const StartedStateCase& c, std::ostream* os) { *os << c.name; }

class SpawnedWindow : public SpawnTest, public ::testing::WithParamInterface<StartedStateCase> {};

// The monitor ignores broken pipes and hang-ups, handles interrupts and terminations, and
// raises its descriptor limit for itself only: its window starts with every signal ignored or
// at its default, the signal mask and the descriptor limit the monitor itself started with.
TEST_P(SpawnedWindow, StartsWithTheSignalsAndDescriptorLimitTheMonitorStartedWith) {
  const auto context = dir_ / "crash-1.json";
  // In a child of the test: what the monitor does to itself stays there.
  const auto ran = testing::run_in_child({}, [&] {
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    for (const int sig : GetParam().ignored_at_start) ::signal(sig, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (const int sig : GetParam().blocked_at_start) ::sigaddset(&blocked, sig);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    testing::start_as_reporter();
    std::atomic<bool> stop{false};
    install_stop_signals(stop);
    if (!spawn_report_ui(CrashMode::Crash, context)) ::_exit(4);
  });
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  const FakeWindowRecord record = await_record();
  ASSERT_GT(record.pid, 0) << "the window did not start";
  ASSERT_FALSE(record.ignored_signals.empty());
  EXPECT_EQ(testing::settable_signals(std::strtoull(record.ignored_signals.c_str(), nullptr, 16)),
            testing::signal_mask_of(GetParam().ignored_at_start))
      << record.ignored_signals;
  EXPECT_EQ(testing::settable_signals(std::strtoull(record.blocked_signals.c_str(), nullptr, 16)),
            testing::signal_mask_of(GetParam().blocked_at_start))
      << record.blocked_signals;
  EXPECT_EQ(record.soft_descriptor_limit, static_cast<long long>(testing::kStartedSoftLimit));
}

INSTANTIATE_TEST_SUITE_P(Starts, SpawnedWindow,
                         ::testing::Values(StartedStateCase{"FromATerminal", {}, {}},
                                           StartedStateCase{"UnderNohup", {SIGHUP}, {}},
                                           StartedStateCase{"ByAnApplicationIgnoringStopSignals",
                                                            {SIGINT, SIGTERM, SIGPIPE, SIGQUIT},
                                                            {SIGUSR2}}),
                         vamu::testing::RowName());

TEST_F(SpawnTest, ProgramThatCannotBeExecutedIsAnError) {
  auto missing = spawn_detached(dir_ / "missing", {"--show"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().joined(), "No such file or directory (os error 2)");

  std::ofstream(dir_ / "plain") << "#!/bin/sh\n";
  auto not_executable = spawn_detached(dir_ / "plain", {});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().joined(), "Permission denied (os error 13)");

  EXPECT_FALSE(std::filesystem::exists(record_));
  // Each failed start leaves only its orphaned copy, which reports and ends on its own.
  const std::vector<int> statuses = reap_children();
  ASSERT_EQ(statuses.size(), 2u);
  for (int status : statuses) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
  }
  EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace vamu
