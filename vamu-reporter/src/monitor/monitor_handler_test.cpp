// The handler's operations called directly, in this process, for the paths that an
// application on the socket cannot reach or show: the exact window arguments, a data root
// that disappears, a failing writer, context writes that fail and are retried. The window
// is this test executable (fake_window.h); it is adopted and counted.
#include "vamu-reporter/src/monitor/monitor_handler.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/boot_clock.h"
#include "crash_context/crash_files.h"
#include "crash_context/panic_metadata.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/other_user.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/monitor/report.h"
#include "vamu-reporter/src/monitor/testing/adopted_children.h"
#include "vamu-reporter/src/monitor/testing/fake_window.h"
#include "vamu-reporter/src/monitor/testing/test_files.h"

namespace vamu {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::adopt_orphans());
    root_ = fs::canonical(tmp_.path());
    data_root_ = root_ / "data";
    tmpdir_ = root_ / "tmp";
    fs::create_directories(data_root_ / "config");
    fs::create_directories(data_root_ / "crashes");
    fs::create_directories(tmpdir_);
    // Telemetry off, so nothing is sent from here.
    std::ofstream(data_root_ / "config" / "vamu_settings.json")
        << R"({"general":{"telemetry_enabled":false}})";
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("VAMU_APP_DATA_DIR", data_root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv(testing::kFakeWindowRecordEnv, (root_ / "window.record").c_str(), 1);
    ::unsetenv(testing::kFakeWindowHoldEnv);
    config_.ipc = (root_ / "unused.sock").string();
    config_.app_pid = 4242;
    config_.app_path = "/opt/\xff/vamu";
    config_.telemetry = true;
    config_.dsn = "http://key@127.0.0.1:9/1";
    config_.release = "2.0.0";
    config_.release_channel = "beta";
    config_.machine_id = "machine-9";
    connected_ = std::make_shared<std::atomic<bool>>(false);
    handler_ = std::make_unique<MonitorHandler>(config_, connected_);
  }

  void TearDown() override {
    testing::reap_adopted({}, 10s);
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  static constexpr const char* kVariables[] = {"VAMU_APP_DATA_DIR",
                                               "XDG_DATA_HOME",
                                               "TMPDIR",
                                               "XDG_RUNTIME_DIR",
                                               testing::kFakeWindowRecordEnv,
                                               testing::kFakeWindowHoldEnv};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;

  fs::path context_path(const char* mode_name) const {
    return tmpdir_ / "vamu-crash-reporter" /
           (std::string(mode_name) + "-" + std::to_string(::getpid()) + ".json");
  }

  CrashContext read_context(const char* mode_name) const {
    auto c = read_crash_context(context_path(mode_name));
    EXPECT_TRUE(c) << (c ? "" : c.error().joined());
    return c ? *c : CrashContext{};
  }

  // The windows started so far, once they have ended.
  std::size_t windows_started() { return testing::reap_adopted({}, 10s).statuses.size(); }

  std::vector<std::string> log_messages() const {
    return testing::logged_messages(data_root_ / "crashes" / "monitor.log");
  }

  const vamu::testing::TempDir tmp_;
  fs::path root_, data_root_, tmpdir_;
  MonitorConfig config_;
  std::shared_ptr<std::atomic<bool>> connected_;
  std::unique_ptr<MonitorHandler> handler_;
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST_F(HandlerTest, PanicStartsThePanicWindowAndTheReportIsPublishedOnce) {
  const std::uint64_t before = boot_clock_now_ns().value();
  EXPECT_EQ(handler_->on_client_connected(1), LoopControl::Continue);
  EXPECT_TRUE(connected_->load());
  EXPECT_EQ(handler_->on_acked_message(1, bytes(R"({"span_id":"s-1"})")),
            static_cast<std::uint8_t>(AckCode::Accepted));

  // The window got the collecting report of the panic.
  ASSERT_TRUE(testing::wait_for_path(root_ / "window.record", 10s));
  const auto window = testing::read_fake_window_record(root_ / "window.record");
  EXPECT_EQ(window.args, (std::vector<std::string>{"--show", "panic", "--context",
                                                   context_path("panic").string()}));
  CrashContext collecting = read_context("panic");
  EXPECT_EQ(collecting.state, CrashState::Collecting);
  EXPECT_EQ(collecting.message, std::nullopt) << "a panic without a message has none";
  EXPECT_EQ(collecting.span_id, "s-1");
  EXPECT_EQ(collecting.app_path, "/opt/" + kReplacement + "/vamu");
  EXPECT_EQ(collecting.release_channel, "beta");
  EXPECT_FALSE(collecting.telemetry_enabled) << "the settings file overrides --telemetry";
  // When it was made on the clock a process's start is noted on, for the window's kill.
  ASSERT_TRUE(collecting.since_boot_ns);
  EXPECT_GE(*collecting.since_boot_ns, before);
  EXPECT_LE(*collecting.since_boot_ns, boot_clock_now_ns().value());

  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  const CrashContext failed = read_context("panic");
  EXPECT_EQ(failed.state, CrashState::Failed);
  EXPECT_EQ(failed.failure_reason, "app disconnected before the minidump completed");

  // Published: later publications change nothing and start no window.
  CrashContext other = failed;
  other.state = CrashState::Ready;
  publish_report(*handler_, other);
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  EXPECT_EQ(read_context("panic"), failed);
  EXPECT_EQ(windows_started(), 1u);
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"app disconnected before the minidump completed"});
}

TEST_F(HandlerTest, CrashRequestWithoutDataRootPublishesAFailedReport) {
  // The data root goes away between the start and the crash.
  ::unsetenv("VAMU_APP_DATA_DIR");
  ::setenv("XDG_DATA_HOME", (root_ / "xdg\xff").c_str(), 1);
  auto file = handler_->open_dump_file();
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().joined().starts_with(
      "failed to resolve the crashes directory: base app data directory is not valid UTF-8: "))
      << file.error().joined();
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.mode, CrashMode::Crash);
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, file.error().joined());
  EXPECT_EQ(c.message, "Vamu closed unexpectedly.");
  // Without the settings file the option decides.
  EXPECT_TRUE(c.telemetry_enabled);
  // The server then drops the connection: the report is already finished.
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  EXPECT_EQ(read_context("crash"), c);
  EXPECT_EQ(windows_started(), 1u);
}

struct WriterFailureCase {
  const char* name;
  std::string partial;  // what the writer left in the file
  bool file_stays;
};

void PrintTo(const WriterFailureCase& c, std::ostream* os) { *os << c.name; }

class WriterFailure : public HandlerTest,
                      public ::testing::WithParamInterface<WriterFailureCase> {};

TEST_P(WriterFailure, FailsTheReportWithTheWritersTextAndRemovesAnEmptyDump) {
  auto file = handler_->open_dump_file();
  ASSERT_TRUE(file) << file.error().joined();
  const fs::path path = file->path();
  EXPECT_EQ(path.parent_path(), data_root_ / "crashes");
  const std::string& partial = GetParam().partial;
  ASSERT_EQ(::write(file->fd(), partial.data(), partial.size()),
            static_cast<ssize_t>(partial.size()));
  file->close();

  const std::string text = "the application exited while it was being dumped";
  EXPECT_EQ(handler_->on_dump_written(tl::unexpected(CrashServerError::writer(text))),
            LoopControl::Leave);
  EXPECT_EQ(fs::exists(path), GetParam().file_stays);
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, text);
  EXPECT_EQ(c.dump_path, std::nullopt);
  EXPECT_EQ(log_messages(), std::vector<std::string>{"minidump creation failed: " + text});
  EXPECT_EQ(windows_started(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, WriterFailure,
                         ::testing::Values(WriterFailureCase{"Empty", "", false},
                                           WriterFailureCase{"Partial", "MDMP", true}),
                         vamu::testing::RowName());

// What writing a report says when TMPDIR is a regular file: every directory it tries.
std::string tmpdir_is_a_file_error(const fs::path& tmpdir) {
  const std::string dir = (tmpdir / "vamu-crash-reporter").string();
  const std::string uid = std::to_string(::getuid());
  const std::string why = ": Not a directory (os error 20)";
  return dir + why + "; " + dir + "-" + uid + why + "; " + dir + "-" + uid + "-XXXXXX" + why;
}

TEST_F(HandlerTest, ContextThatCannotBeWrittenIsWrittenAtPublicationWithItsWindow) {
  // The temporary directory is a file at first: the collecting report cannot be written.
  std::ofstream(root_ / "tmpfile") << "x";
  ::setenv("TMPDIR", (root_ / "tmpfile").c_str(), 1);
  EXPECT_EQ(handler_->on_acked_message(1, bytes(R"({"message":"m"})")),
            static_cast<std::uint8_t>(AckCode::Accepted));
  EXPECT_EQ(windows_started(), 0u) << "no file, no window";

  ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.message, "m");
  EXPECT_EQ(windows_started(), 1u);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "failed to write collecting context: " + tmpdir_is_a_file_error(root_ / "tmpfile"));
  EXPECT_EQ(messages[1], "app disconnected before the minidump completed");
}

// Another user made both usual directory names first in a shared temporary directory: the
// report goes to a fresh private directory, the window gets that path, and the log says why.
TEST_F(HandlerTest, OtherUsersDirectoriesSendTheContextToAFreshPrivateDirectory) {
  if (!vamu::testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(tmpdir_.c_str(), 01777), 0);
  const fs::path shared = tmpdir_ / "vamu-crash-reporter";
  const fs::path own = tmpdir_ / ("vamu-crash-reporter-" + std::to_string(::geteuid()));
  ASSERT_EQ(vamu::testing::run_as_other_user([&] {
              return ::mkdir(shared.c_str(), 0700) == 0 && ::mkdir(own.c_str(), 0700) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(handler_->on_acked_message(1, bytes(R"({"message":"m"})")),
            static_cast<std::uint8_t>(AckCode::Accepted));
  ASSERT_TRUE(testing::wait_for_path(root_ / "window.record", 10s));
  const auto window = testing::read_fake_window_record(root_ / "window.record");
  ASSERT_EQ(window.args.size(), 4u);
  const fs::path file = window.args[3];
  EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(),
                               std::regex(own.filename().string() + "-[A-Za-z0-9]{6}")))
      << file;
  EXPECT_EQ(file.parent_path().parent_path(), tmpdir_);
  EXPECT_EQ(file.filename(), "panic-" + std::to_string(::getpid()) + ".json");
  auto collecting = read_crash_context(file);
  ASSERT_TRUE(collecting) << collecting.error().joined();
  EXPECT_EQ(collecting->state, CrashState::Collecting);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "crash-context directory unusable: " + shared.string() + " belongs to another user",
                "crash-context directory unusable: " + own.string() + " belongs to another user",
                "crash context written to " + file.parent_path().string()}));

  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  EXPECT_EQ(read_crash_context(file).value().state, CrashState::Failed);
  EXPECT_EQ(windows_started(), 1u);
}

// With nowhere to put the context, the dump is still made and the log says what was lost.
TEST_F(HandlerTest, ContextThatNoDirectoryTakesIsLoggedAsLostAndTheDumpIsKept) {
  std::ofstream(root_ / "tmpfile") << "x";
  ::setenv("TMPDIR", (root_ / "tmpfile").c_str(), 1);
  auto file = handler_->open_dump_file();
  ASSERT_TRUE(file) << file.error().joined();
  const fs::path dump = file->path();
  EXPECT_EQ(handler_->on_dump_written(std::move(*file)), LoopControl::Leave);
  EXPECT_EQ(log_messages().size(), 2u) << "said once the run is over";
  log_lost_report(*handler_);  // the run ends after the dump
  EXPECT_TRUE(fs::is_regular_file(dump));
  EXPECT_EQ(windows_started(), 0u);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[0].starts_with("failed to write collecting context: " +
                                      (root_ / "tmpfile" / "vamu-crash-reporter").string() +
                                      ": Not a directory (os error 20); "))
      << messages[0];
  EXPECT_TRUE(messages[1].starts_with("failed to write crash context: ")) << messages[1];
  EXPECT_EQ(messages[2], "the crash context is lost: no report window can be shown");
}

TEST_F(HandlerTest, RewriteThatFailsKeepsTheCollectingFileAndIsTriedAgain) {
  auto file = handler_->open_dump_file();
  ASSERT_TRUE(file) << file.error().joined();
  file->close();
  ASSERT_EQ(read_context("crash").state, CrashState::Collecting);

  // The report's directory is replaced by a file: the final version cannot be written.
  const fs::path dir = context_path("crash").parent_path();
  fs::rename(dir, root_ / "moved");
  std::ofstream(dir) << "x";
  EXPECT_EQ(handler_->on_dump_written(tl::unexpected(CrashServerError::writer("lost"))),
            LoopControl::Leave);
  fs::remove(dir);
  fs::rename(root_ / "moved", dir);
  EXPECT_EQ(read_context("crash").state, CrashState::Collecting) << "the old file stays";

  // Not published yet, so the disconnect publishes it.
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, "app disconnected before the minidump completed");
  EXPECT_EQ(windows_started(), 1u) << "the collecting window only";
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "minidump creation failed: lost");
  EXPECT_EQ(messages[1], "failed to publish report outcome: Not a directory (os error 20)");
  EXPECT_EQ(messages[2], "app disconnected before the minidump completed");
}

TEST_F(HandlerTest, ShutdownDeadlineKillsTheAppAndLogsNothingOnceItIsGone) {
  const pid_t app = ::fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    for (;;) ::pause();
  }
  shutdown_deadline_kill(10ms, static_cast<std::uint32_t>(app));
  int status = 0;
  ASSERT_EQ(::waitpid(app, &status, 0), app);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The same deadline for an application that has already exited (ESRCH).
  shutdown_deadline_kill(10ms, static_cast<std::uint32_t>(app));
  EXPECT_TRUE(log_messages().empty());
}

// A plain (unacknowledged) kind 1 is dispatched as an acknowledged one is: the collecting
// panic report with its window, the same claim on the one record, the same logged errors.
TEST_F(HandlerTest, PlainPanicRecordIsDispatchedLikeAnAcknowledgedOne) {
  handler_->on_user_message(1, bytes("{not json"));
  handler_->on_user_message(1, bytes(R"({"message":"plain","location":"src/a.rs:1:1"})"));
  handler_->on_user_message(1, bytes(R"({"message":"second"})"));
  ASSERT_TRUE(testing::wait_for_path(root_ / "window.record", 10s));
  EXPECT_EQ(
      testing::read_fake_window_record(root_ / "window.record").args,
      (std::vector<std::string>{"--show", "panic", "--context", context_path("panic").string()}));
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.mode, CrashMode::Panic);
  EXPECT_EQ(c.state, CrashState::Collecting);
  EXPECT_EQ(c.message, "plain");
  EXPECT_EQ(c.location, "src/a.rs:1:1");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "failed to deserialize panic metadata: key must be a string at line 1 column 2",
                "rejected panic metadata: an earlier panic already claimed it"}));
  EXPECT_EQ(windows_started(), 1u);
}

// Window starts fail here through an environment too large for execve (one variable over
// the kernel's 128 KiB limit per string); the window inherits the monitor's environment.
class OversizedEnvironment {
 public:
  OversizedEnvironment() { ::setenv(kName, std::string(200 * 1024, 'x').c_str(), 1); }
  ~OversizedEnvironment() { lift(); }
  void lift() { ::unsetenv(kName); }

 private:
  static constexpr const char* kName = "VAMU_TEST_OVERSIZED";
};

constexpr const char* kTooLong = "Argument list too long (os error 7)";

// How the processes started for windows ended: the windows that ran, and the starts whose
// execve failed (the spawn's child then exits with status 127).
struct WindowStarts {
  std::size_t ran = 0;
  std::size_t failed = 0;
};

WindowStarts window_starts() {
  WindowStarts starts;
  for (const int status : testing::reap_adopted({}, 10s).statuses) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      ++starts.failed;
    } else {
      ++starts.ran;
    }
  }
  return starts;
}

TEST_F(HandlerTest, CollectingWindowThatCannotStartIsStartedAtPublication) {
  OversizedEnvironment oversized;
  EXPECT_EQ(handler_->on_acked_message(1, bytes(R"({"message":"m"})")),
            static_cast<std::uint8_t>(AckCode::Accepted));
  EXPECT_EQ(read_context("panic").state, CrashState::Collecting) << "the file is written";
  const WindowStarts collecting = window_starts();
  EXPECT_EQ(collecting.ran, 0u);
  EXPECT_EQ(collecting.failed, 1u);
  oversized.lift();
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  EXPECT_EQ(read_context("panic").state, CrashState::Failed);
  ASSERT_TRUE(testing::wait_for_path(root_ / "window.record", 10s));
  EXPECT_EQ(
      testing::read_fake_window_record(root_ / "window.record").args,
      (std::vector<std::string>{"--show", "panic", "--context", context_path("panic").string()}));
  EXPECT_EQ(windows_started(), 1u);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{std::string("failed to spawn collecting UI: ") + kTooLong,
                                      "app disconnected before the minidump completed"}));
}

TEST_F(HandlerTest, WindowThatCannotStartAtAllLeavesThePublishedReport) {
  OversizedEnvironment oversized;
  auto file = handler_->open_dump_file();
  ASSERT_TRUE(file) << file.error().joined();
  file->close();
  EXPECT_EQ(handler_->on_dump_written(tl::unexpected(CrashServerError::writer("lost"))),
            LoopControl::Leave);
  oversized.lift();
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, "lost");
  // Published: a disconnect neither rewrites it nor tries the window again.
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  EXPECT_EQ(read_context("crash"), c);
  const WindowStarts starts = window_starts();
  EXPECT_EQ(starts.ran, 0u);
  EXPECT_EQ(starts.failed, 2u);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{std::string("failed to spawn collecting UI: ") + kTooLong,
                                      "minidump creation failed: lost",
                                      std::string("failed to spawn crash UI: ") + kTooLong}));
}

TEST_F(HandlerTest, FirstWriteThatFailsAtPublicationIsLoggedAndNothingIsPublished) {
  // The temporary directory is a file: neither version of the report can be written.
  std::ofstream(root_ / "tmpfile") << "x";
  ::setenv("TMPDIR", (root_ / "tmpfile").c_str(), 1);
  auto file = handler_->open_dump_file();
  ASSERT_TRUE(file) << file.error().joined();
  file->close();
  EXPECT_EQ(handler_->on_dump_written(tl::unexpected(CrashServerError::writer("lost"))),
            LoopControl::Leave);
  log_lost_report(*handler_);  // the run ends after the dump
  EXPECT_EQ(windows_started(), 0u);
  EXPECT_FALSE(handler_->report_state.lock()->finished);
  const std::string error = tmpdir_is_a_file_error(root_ / "tmpfile");
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"failed to write collecting context: " + error,
                                      "minidump creation failed: lost",
                                      "failed to write crash context: " + error,
                                      "the crash context is lost: no report window can be shown"}));
}

// No data root and no usable temporary directory at the crash request: the server drops the
// connection next, and that publication finds both usable again. Nothing was lost, so nothing
// says so (the lines logged without a data root reach standard error only).
TEST_F(HandlerTest, FirstWriteThatFailsIsTriedAgainAtTheDisconnectAndNothingIsSaidLost) {
  ::unsetenv("VAMU_APP_DATA_DIR");
  ::setenv("XDG_DATA_HOME", (root_ / "xdg\xff").c_str(), 1);
  std::ofstream(root_ / "tmpfile") << "x";
  ::setenv("TMPDIR", (root_ / "tmpfile").c_str(), 1);
  ::testing::internal::CaptureStderr();
  auto file = handler_->open_dump_file();
  ::setenv("VAMU_APP_DATA_DIR", data_root_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  log_lost_report(*handler_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(file);
  EXPECT_NE(err.find("failed to write crash context: "), std::string::npos) << err;
  EXPECT_EQ(err.find("the crash context is lost"), std::string::npos) << err;
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, "app disconnected before the minidump completed");
  EXPECT_EQ(windows_started(), 1u);
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"app disconnected before the minidump completed"});
}

struct RecordCase {
  const char* name;
  bool shutdown_timeout;
  const char* file_name;  // of the report
  CrashMode mode;
  std::size_t windows;  // started over the whole report
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordWithoutAFirstWrite : public HandlerTest,
                                 public ::testing::WithParamInterface<RecordCase> {};

// A record whose report could not be written anywhere (no usable temporary directory), then a
// crash request without a data root: that failed report cannot be written either, and takes
// the record out of its slot. The disconnect that the server sends next finds both usable
// again: what it publishes is still the record's report, with the disconnect as its outcome.
TEST_P(RecordWithoutAFirstWrite, IsPublishedAtTheDisconnectAsWhatItWas) {
  const RecordCase& r = GetParam();
  const std::string body = R"({"message":"index out of bounds: 7","location":"src/lib.rs:10:5",)"
                           R"("backtrace":"0: vamu::run","operation":{"command":"import"}})";
  std::ofstream(root_ / "tmpfile") << "x";
  ::setenv("TMPDIR", (root_ / "tmpfile").c_str(), 1);
  ::testing::internal::CaptureStderr();
  if (r.shutdown_timeout) {
    // Set directly: a dispatched one would start a deadline that kills the handler's pid.
    *handler_->pending_panic.lock() = PendingPanic{*parse_panic_metadata(body), true};
  } else {
    ASSERT_EQ(dispatch_message(*handler_, 1, bytes(body)), AckCode::Accepted);
  }
  ::unsetenv("VAMU_APP_DATA_DIR");
  ::setenv("XDG_DATA_HOME", (root_ / "xdg\xff").c_str(), 1);
  auto file = handler_->open_dump_file();
  ::setenv("VAMU_APP_DATA_DIR", data_root_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  ::setenv("TMPDIR", tmpdir_.c_str(), 1);
  EXPECT_EQ(handler_->on_client_disconnected(0), LoopControl::Leave);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(file);
  EXPECT_NE(err.find("failed to write crash context: "), std::string::npos) << err;

  EXPECT_FALSE(fs::exists(context_path(r.shutdown_timeout ? "crash" : "shutdown-timeout")));
  const CrashContext c = read_context(r.file_name);
  EXPECT_EQ(c.mode, r.mode);
  EXPECT_EQ(c.message, "index out of bounds: 7");
  EXPECT_EQ(c.location, "src/lib.rs:10:5");
  EXPECT_EQ(c.backtrace, "0: vamu::run");
  EXPECT_EQ(c.operation, (OperationInfo{"import", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, "app disconnected before the minidump completed");
  EXPECT_EQ(windows_started(), r.windows);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordWithoutAFirstWrite,
                         ::testing::Values(RecordCase{"Panic", false, "panic", CrashMode::Panic, 1},
                                           RecordCase{"ShutdownTimeout", true, "shutdown-timeout",
                                                      CrashMode::ShutdownTimeout, 0}),
                         vamu::testing::RowName());

// Makes the kernel refuse this process's kills of other users' processes: the capability
// that overrides the owner check goes, root's uid and file access stay. False on failure.
bool drop_kill_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_KILL);
  data[0].permitted &= ~(1u << CAP_KILL);
  data[0].inheritable &= ~(1u << CAP_KILL);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A process of another user (uid 65534) that waits to be killed; killed when it goes.
class OtherUsersProcess {
 public:
  OtherUsersProcess() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(1);
      }
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherUsersProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

constexpr const char* kNotPermitted = "Operation not permitted (os error 1)";

TEST_F(HandlerTest, DeadlineKillThatFailsIsLogged) {
  OtherUsersProcess app;
  ASSERT_TRUE(app.ready());
  const auto child = vamu::testing::run_in_child({}, [&] {
    if (!drop_kill_capability()) ::_exit(3);
    shutdown_deadline_kill(10ms, static_cast<std::uint32_t>(app.pid()));
  });
  ASSERT_EQ(child.exit_status, 0) << child.err;
  const std::string message = "shutdown-timeout deadline failed to kill app (pid " +
                              std::to_string(app.pid()) + "): " + kNotPermitted;
  EXPECT_EQ(child.err, "vamu-reporter monitor: " + message + "\n");
  EXPECT_EQ(log_messages(), std::vector<std::string>{message});
  EXPECT_TRUE(app.running());
}

TEST_F(HandlerTest, KillAfterTheShutdownTimeoutDumpThatFailsIsLogged) {
  OtherUsersProcess app;
  ASSERT_TRUE(app.ready());
  config_.app_pid = static_cast<std::uint32_t>(app.pid());
  const auto child = vamu::testing::run_in_child({}, [&] {
    if (!drop_kill_capability()) ::_exit(3);
    MonitorHandler handler(config_, connected_);
    *handler.pending_panic.lock() = PendingPanic{PanicMetadata{}, true};
    auto file = handler.open_dump_file();
    if (!file) ::_exit(4);
    handler.on_dump_written(std::move(*file));
  });
  ASSERT_EQ(child.exit_status, 0) << child.err;
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"failed to terminate hung app (pid " +
                                     std::to_string(app.pid()) + "): " + kNotPermitted});
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace vamu
