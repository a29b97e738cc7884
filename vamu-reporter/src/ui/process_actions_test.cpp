#include "vamu-reporter/src/ui/process_actions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support/temp_dir.h"
#include "vamu-reporter/src/ui/sleeper_process.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How a child ended, or 0 while it still runs.
int kill_signal(testing::ChildProcess& child) { return testing::end_signal_within(child, 2s); }

ReporterApp app_for(std::optional<std::uint32_t> pid, std::chrono::system_clock::time_point at) {
  ReporterApp app;
  app.context.app_pid = pid;
  app.context.timestamp = testing::rfc3339_seconds(at);
  return app;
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

TEST(TerminateAppTest, RefusedSignalIsLogged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto sleeper = testing::spawn_sleeper();
  const pid_t pid = sleeper.pid();
  char err_template[] = "/tmp/vamu-actions-err-XXXXXX";
  const int err_fd = ::mkstemp(err_template);
  ASSERT_GE(err_fd, 0);
  // A user who does not own the application: the kernel refuses the signal.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err_fd, STDERR_FILENO);
    ::setenv("VAMU_APP_DATA_DIR", "/nonexistent-vamu-root", 1);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ReporterApp app = app_for(pid, std::chrono::system_clock::now() + 2s);
    terminate_app(app);
    ::_exit(app.app_terminated ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(err_template);
  const std::string err((std::istreambuf_iterator<char>(in)), {});
  ::close(err_fd);
  ::unlink(err_template);
  EXPECT_TRUE(err.ends_with("failed to terminate app (pid Some(" + std::to_string(pid) +
                            ")): Operation not permitted (os error 1)\n"))
      << err;
  EXPECT_EQ(kill_signal(sleeper), 0);
  sleeper.stop();
}

TEST(ParseRfc3339Test, Forms) {
  using std::chrono::system_clock;
  const auto base = parse_rfc3339("2024-05-01T10:00:00Z");
  ASSERT_TRUE(base);
  EXPECT_EQ(system_clock::to_time_t(*base), 1714557600);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T10:00:00.12Z") - *base, 120ms);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T12:00:00+02:00"), *base);
  for (const char* bad : {"", "2024-05-01", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z",
                          "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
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
