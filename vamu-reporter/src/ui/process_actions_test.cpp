#include "vamu-reporter/src/ui/process_actions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/proc_stat.h"
#include "base/process_setup.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/other_user.h"
#include "test_support/signal_masks.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/ui/testing/sleeper_process.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How a child ended, or 0 while it still runs.
int kill_signal(testing::ChildProcess& child) { return testing::end_signal_within(child, 2s); }

// A report of the application `app_path` (the sleeper's program unless told otherwise).
ReporterApp app_for(std::optional<std::uint32_t> pid, std::chrono::system_clock::time_point at,
                    std::string app_path = "/bin/sleep") {
  ReporterApp app;
  app.context.app_pid = pid;
  app.context.timestamp = testing::rfc3339_seconds(at);
  app.context.app_path = std::move(app_path);
  return app;
}

// The window's log lines go to standard error only: a data root of the test's own without a
// crashes directory.
class ScopedDataRoot {
 public:
  ScopedDataRoot() { ::setenv("VAMU_APP_DATA_DIR", dir_.path().c_str(), 1); }
  ~ScopedDataRoot() { ::unsetenv("VAMU_APP_DATA_DIR"); }

 private:
  vamu::testing::TempDir dir_;
};

// terminate_app's standard-error output.
std::string terminate_and_capture(ReporterApp& app) {
  ScopedDataRoot root;
  ::testing::internal::CaptureStderr();
  terminate_app(app);
  return ::testing::internal::GetCapturedStderr();
}

std::string not_the_app_line(std::uint32_t pid, const std::string& why) {
  return "vamu-reporter monitor: not terminating app (pid Some(" + std::to_string(pid) +
         ")): the process is not the application: " + why + "\n";
}

TEST(TerminateAppTest, KillsOnceAndOnlyOnce) {
  auto first = testing::spawn_sleeper();
  ReporterApp app = app_for(first.pid(), std::chrono::system_clock::now() + 2s);
  ::testing::internal::CaptureStderr();
  terminate_app(app);
  EXPECT_EQ(kill_signal(first), SIGKILL);
  EXPECT_TRUE(app.app_terminated);

  auto second = testing::spawn_sleeper();
  app.context.app_pid = second.pid();
  terminate_app(app);  // at most once per window
  EXPECT_EQ(kill_signal(second), 0);
  second.stop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TerminateAppTest, ProcessAlreadyGoneIsNoError) {
  auto sleeper = testing::spawn_sleeper();
  const pid_t pid = sleeper.pid();
  sleeper.stop();
  ReporterApp app = app_for(pid, std::chrono::system_clock::now() + 2s);
  ::testing::internal::CaptureStderr();
  terminate_app(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(app.app_terminated);
}

TEST(TerminateAppTest, ProcessStartedAfterTheReportIsLeftAlone) {
  auto sleeper = testing::spawn_sleeper();
  const pid_t pid = sleeper.pid();
  ReporterApp app = app_for(pid, std::chrono::system_clock::now() - 1h);
  ::testing::internal::CaptureStderr();
  terminate_app(app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(kill_signal(sleeper), 0) << "a reused pid must not be killed";
  sleeper.stop();
}

TEST(TerminateAppTest, InvalidPidsAreNeverSignalled) {
  for (std::optional<std::uint32_t> pid :
       {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(0u),
        std::optional<std::uint32_t>(static_cast<std::uint32_t>(INT_MAX) + 1u),
        std::optional<std::uint32_t>(0xFFFFFFFFu)}) {
    ReporterApp app = app_for(pid, std::chrono::system_clock::now());
    terminate_app(app);
    EXPECT_TRUE(app.app_terminated);
  }
}

// The report names a process of another user: the window (here as uid 65534, the sleeper's
// owner root) neither signals nor is refused by the kernel; it says why it left it alone.
TEST(TerminateAppTest, AnotherUsersProcessIsLeftAloneAndLogged) {
  if (!vamu::testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  auto sleeper = testing::spawn_sleeper();
  const pid_t pid = sleeper.pid();
  char err_template[] = "/tmp/vamu-actions-err-XXXXXX";
  const int err_fd = ::mkstemp(err_template);
  ASSERT_GE(err_fd, 0);
  const int status = vamu::testing::run_as_other_user([&] {
    ::dup2(err_fd, STDERR_FILENO);
    ::setenv("VAMU_APP_DATA_DIR", "/", 1);
    ReporterApp app = app_for(pid, std::chrono::system_clock::now() + 2s);
    terminate_app(app);
    return app.app_terminated ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  std::ifstream in(err_template);
  const std::string err((std::istreambuf_iterator<char>(in)), {});
  ::close(err_fd);
  ::unlink(err_template);
  EXPECT_EQ(err, not_the_app_line(pid, "it belongs to another user"));
  EXPECT_EQ(kill_signal(sleeper), 0);
  sleeper.stop();
}

// A /bin/sleep whose real and effective uids are the given ones (the test runs as root, so it
// may set either), running its program by the time this returns; nothing when it cannot be
// started. The caller kills and reaps it.
std::optional<pid_t> start_sleeper_with_uids(uid_t real, uid_t effective) {
  int exec_seen[2];
  if (::pipe2(exec_seen, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(exec_seen[0]);
    if (::setresuid(real, effective, 0) == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  // The pipe closes at the exec: end of file, and nothing was written.
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(exec_seen[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  ::close(exec_seen[0]);
  int status = 0;
  if (n != 0 || ::waitpid(pid, &status, WNOHANG) != 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return pid;
}

// Whether process `pid` (a child) is still running after `wait`; it is reaped if it ended.
bool still_running_after(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct UidCase {
  const char* name;
  uid_t real;
  uid_t effective;
};

void PrintTo(const UidCase& c, std::ostream* os) { *os << c.name; }

class ProcessOfMixedUsersTest : public ::testing::TestWithParam<UidCase> {};

// A process counts as our user's only when both its real and its effective uid are ours; the
// window (root here) could signal it all the same, and must not.
TEST_P(ProcessOfMixedUsersTest, IsLeftAloneAndLogged) {
  if (!vamu::testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to mix user ids";
  const auto pid = start_sleeper_with_uids(GetParam().real, GetParam().effective);
  ASSERT_TRUE(pid) << "cannot start a sleeper with these user ids";
  ReporterApp app =
      app_for(static_cast<std::uint32_t>(*pid), std::chrono::system_clock::now() + 2s);
  EXPECT_EQ(terminate_and_capture(app), not_the_app_line(*pid, "it belongs to another user"));
  EXPECT_TRUE(app.app_terminated);
  EXPECT_TRUE(still_running_after(*pid, 2s)) << "signalled";
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Uids, ProcessOfMixedUsersTest,
                         ::testing::Values(UidCase{"RealUidOfAnotherUser", testing::kOtherUid, 0},
                                           UidCase{"EffectiveUidOfAnotherUser", 0,
                                                   testing::kOtherUid}),
                         vamu::testing::RowName());

// A forged or stale report names a process of our own user that is not the application.
TEST(TerminateAppTest, ProcessNotRunningTheApplicationIsLeftAloneAndLogged) {
  auto sleeper = testing::spawn_sleeper();
  const pid_t pid = sleeper.pid();
  ReporterApp app = app_for(pid, std::chrono::system_clock::now() + 2s, "/opt/vamu/vamu");
  EXPECT_EQ(terminate_and_capture(app), not_the_app_line(pid, "it is not running /opt/vamu/vamu"));
  EXPECT_TRUE(app.app_terminated);
  EXPECT_EQ(kill_signal(sleeper), 0);
  sleeper.stop();
}

// The report names a second copy of the running program beside it: same bytes, same folder,
// same device, another file. Only the inode tells them apart.
TEST(TerminateAppTest, ProcessRunningAnotherCopyOfTheProgramIsLeftAloneAndLogged) {
  vamu::testing::TempDir dir;
  const fs::path running = fs::path(dir.path()) / "running-copy";
  const fs::path named = fs::path(dir.path()) / "vamu";
  for (const fs::path& copy : {running, named}) {
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
  }
  testing::ChildOptions options;
  options.argv = {"vamu", "30"};
  options.program = running.string();
  options.out = testing::Discard{};
  auto child = testing::ChildProcess::start(options);
  ASSERT_TRUE(child) << child.error().joined();
  const pid_t pid = child->pid();
  ReporterApp app = app_for(pid, std::chrono::system_clock::now() + 2s, named.string());
  EXPECT_EQ(terminate_and_capture(app),
            not_the_app_line(pid, "it is not running " + named.string()));
  EXPECT_TRUE(app.app_terminated);
  EXPECT_EQ(kill_signal(*child), 0);
}

// The crashed application has ended but its parent has not reaped it yet: already gone,
// nothing to refuse and nothing to log.
TEST(TerminateAppTest, EndedButUnreapedApplicationIsGoneWithoutALine) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  for (int i = 0; i < 200; ++i) {
    const auto stat = read_proc_stat(pid);
    if (stat && stat->state == 'Z') break;
    std::this_thread::sleep_for(10ms);
  }
  ReporterApp app = app_for(static_cast<std::uint32_t>(pid), std::chrono::system_clock::now() + 2s,
                            "/opt/vamu/vamu");
  EXPECT_EQ(terminate_and_capture(app), "");
  EXPECT_TRUE(app.app_terminated);
  ::waitpid(pid, nullptr, 0);
}

TEST(TerminateAppTest, PidOneIsNeverSignalled) {
  ReporterApp app = app_for(1, std::chrono::system_clock::now() + 2s, "/sbin/init");
  EXPECT_EQ(terminate_and_capture(app), not_the_app_line(1, "pid 1 is never signalled"));
  EXPECT_TRUE(app.app_terminated);
}

// The application's file reached through a link, or replaced on disk by an update after the
// process started: still the application.
TEST(TerminateAppTest, ApplicationByLinkOrReplacedOnDiskIsKilled) {
  vamu::testing::TempDir dir;
  const fs::path link = fs::path(dir.path()) / "link";
  fs::create_symlink("/bin/sleep", link);
  const fs::path copy = fs::path(dir.path()) / "vamu";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "link");
    const std::string program = replace ? copy.string() : link.string();
    testing::ChildOptions options;
    options.argv = {"vamu", "30"};
    options.program = program;
    options.out = testing::Discard{};
    auto child = testing::ChildProcess::start(options);
    ASSERT_TRUE(child) << child.error().joined();
    const pid_t pid = child->pid();
    if (replace) {
      const fs::path update = fs::path(dir.path()) / "update";
      fs::copy_file("/bin/sleep", update);
      fs::rename(update, copy);
    }
    ReporterApp app = app_for(pid, std::chrono::system_clock::now() + 2s, program);
    EXPECT_EQ(terminate_and_capture(app), "");
    EXPECT_EQ(kill_signal(*child), SIGKILL);
  }
}

using testing::TempDir;

std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find("end") != std::string::npos) return text;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

TEST(RestartAppTest, StartsTheResolvedFileWithRecoveryAndNoArguments) {
  TempDir dir;
  const fs::path out = fs::path(dir.path()) / "out";
  const fs::path app = fs::path(dir.path()) / "app.sh";
  std::ofstream(app) << "#!/bin/sh\necho \"args=$#\" > " << out.string()
                     << "\necho \"recovery=$VAMU_CRASH_RECOVERY\" >> " << out.string()
                     << "\necho \"self=$0\" >> " << out.string() << "\necho end >> " << out.string()
                     << "\n";
  fs::permissions(app, fs::perms::owner_all);
  fs::create_symlink(app, fs::path(dir.path()) / "link");
  ::setenv("VAMU_CRASH_RECOVERY", "0", 1);
  CrashContext context;
  context.app_path = (fs::path(dir.path()) / "link").string();
  ASSERT_TRUE(restart_app(context));
  ::unsetenv("VAMU_CRASH_RECOVERY");
  const std::string text = wait_for_file(out);
  EXPECT_EQ(text, "args=0\nrecovery=1\nself=" + app.string() + "\nend\n");
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

struct RestartSignalsCase {
  const char* name;
  std::vector<int> ignored_at_start;  // as the window found them (under nohup, ...)
};

void PrintTo(const RestartSignalsCase& c, std::ostream* os) { *os << c.name; }

class RestartSignalsTest : public ::testing::TestWithParam<RestartSignalsCase> {};

void handled(int) {}

// The window ignores broken pipes and hang-ups, and its libraries handle interrupts and
// terminations, for itself only: the application it starts again gets every signal ignored
// or at its default as the window found them.
TEST_P(RestartSignalsTest, TheApplicationStartsWithTheSignalsTheWindowStartedWith) {
  TempDir dir;
  const fs::path out = fs::path(dir.path()) / "out";
  const fs::path app = fs::path(dir.path()) / "app.sh";
  std::ofstream(app) << "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > " << out.string()
                     << "\necho end >> " << out.string() << "\n";
  fs::permissions(app, fs::perms::owner_all);
  CrashContext context;
  context.app_path = app.string();
  // In a child of the test: what the window does to itself stays there.
  const auto ran = testing::run_in_child({}, [&] {
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    for (const int sig : GetParam().ignored_at_start) ::signal(sig, SIG_IGN);
    note_started_state();
    ignore_hangup_and_broken_pipe();
    for (const int sig : {SIGINT, SIGTERM, SIGQUIT}) ::signal(sig, handled);
    if (!restart_app(context)) ::_exit(3);
  });
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  const std::string text = wait_for_file(out);
  ASSERT_TRUE(text.starts_with("SigIgn:")) << text;
  const unsigned long long ignored = std::strtoull(text.c_str() + 7, nullptr, 16);
  EXPECT_EQ(testing::settable_signals(ignored),
            testing::signal_mask_of(GetParam().ignored_at_start))
      << text;
}

INSTANTIATE_TEST_SUITE_P(Starts, RestartSignalsTest,
                         ::testing::Values(RestartSignalsCase{"FromATerminal", {}},
                                           RestartSignalsCase{"UnderNohup", {SIGHUP}},
                                           RestartSignalsCase{"IgnoringStopSignals",
                                                              {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}}),
                         vamu::testing::RowName());

TEST(RestartAppTest, Failures) {
  TempDir dir;
  CrashContext context;
  context.app_path = dir.path();
  auto result = restart_app(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().joined(), "restart target is not a file");
  context.app_path = (fs::path(dir.path()) / "missing").string();
  result = restart_app(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().joined(), "No such file or directory (os error 2)");
  std::ofstream(fs::path(dir.path()) / "plain") << "not a program";
  context.app_path = (fs::path(dir.path()) / "plain").string();
  result = restart_app(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().joined(), "Permission denied (os error 13)");
}

TEST(ArmSafeModeTest, WritesTheMarkerIntoTheDataRoot) {
  TempDir dir;
  ::setenv("VAMU_APP_DATA_DIR", dir.path().c_str(), 1);
  ASSERT_TRUE(arm_safe_mode());
  std::ifstream in(fs::path(dir.path()) / "config" / "safe_mode.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"source\": \"reporter_manual\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"environment\": null"), std::string::npos) << text;
  ::unsetenv("VAMU_APP_DATA_DIR");
}

}  // namespace
}  // namespace vamu
