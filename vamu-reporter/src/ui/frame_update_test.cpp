/*
 * Checks the frame logic of the report window without opening one: the height fit, the following
 * of the context file, the force-stop deadline and the actions of the user. One fixture runs whole
 * frames through a headless UI on a context file in a temporary directory, the other calls
 * carry_out_action directly. ReporterApp carries the state from one frame to the next, while
 * FrameIo holds what a frame asks of the window shell. Time moves only when a test advances now_,
 * and that has to happen before the frame that should see it. Some tests change the environment,
 * the descriptor limit or standard error, or reap children, which affects the whole process, so
 * the tests must not run concurrently inside one process.
 */
#include "vamu-reporter/src/ui/frame_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support/temp_dir.h"
#include "vamu-reporter/src/ui/testing/headless_ui.h"
#include "vamu-reporter/src/ui/testing/sleeper_process.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FittedHeightTest, AddsAllowanceRoundsUpAndClamps) {
  // The sum is rounded up first and clamped afterwards: 480.2 + 16 = 496.2 gives 497, 795.5 + 16 =
  // 811.5 gives 812 and is cut to 800, and 100 + 16 = 116 is raised to 200.
  const std::pair<float, float> cases[] = {
      {480.0f, 496.0f}, {190.0f, 206.0f}, {795.5f, 800.0f}, {100.0f, 200.0f}, {480.2f, 497.0f}};
  for (const auto& [panel, height] : cases) EXPECT_EQ(fitted_height(panel), height) << panel;
}

TEST(FittedHeightTest, OnAScaledDesktopEverySizeIsInPoints) {
  // Window units at twice the points: 16 points of allowance, bounds of 200 and 800 points.
  const std::pair<float, float> cases[] = {
      {960.0f, 992.0f}, {380.0f, 412.0f}, {1590.5f, 1600.0f}, {300.0f, 400.0f}};
  // With a scale of 2 the allowance is 32 units and the bounds are 400 and 1600: 960 + 32 = 992,
  // 1590.5 + 32 rounds up to 1623 and is cut to 1600, and 300 + 32 = 332 is raised to 400.
  for (const auto& [panel, height] : cases) EXPECT_EQ(fitted_height(panel, 2.0f), height) << panel;
}

using testing::TempDir;

// Rewrites the file in place, so an existing file keeps its inode and only its size and time can
// tell the versions apart. The arguments go into the JSON unescaped: a message must hold no quote
// or backslash, and app_pid is written bare, so that "null" becomes a JSON null and digits become
// a number.
void write_context(const fs::path& path, const char* state, const char* message,
                   const std::string& app_pid = "null",
                   const std::string& timestamp = "2024-05-01T10:00:00Z") {
  std::ofstream out(path);
  out << "{\n  \"mode\": \"crash\",\n  \"message\": \"" << message << "\",\n"
      << "  \"location\": null,\n  \"backtrace\": null,\n  \"event_id\": null,\n"
      << "  \"app_pid\": " << app_pid << ",\n  \"trace_id\": null,\n  \"span_id\": null,\n"
      << "  \"operation\": null,\n  \"release_channel\": null,\n"
      << "  \"machine_id\": \"m\",\n  \"app_path\": \"/opt/vamu/vamu\",\n"
      << "  \"app_version\": \"1.2.3\",\n  \"telemetry_enabled\": true,\n"
      << "  \"dump_path\": \"/tmp/x.dmp\",\n  \"dsn\": \"http://k@127.0.0.1:1/1\",\n"
      << "  \"timestamp\": \"" << timestamp << "\",\n  \"state\": \"" << state << "\",\n"
      << "  \"failure_reason\": null\n}";
}

// A window state on a file, with a clock the test moves.
class FrameUpdateTest : public ::testing::Test {
 protected:
  // The file and the context in memory start out as the same collecting report, so whatever a test
  // sees change comes from its own rewrite or from the clock.
  void SetUp() override {
    path_ = fs::path(dir_.path()) / "crash-1.json";
    write_context(path_, "collecting", "first");
    CrashContext context;
    context.state = CrashState::Collecting;
    context.message = "first";
    context.timestamp = "2024-05-01T10:00:00Z";
    // The clock reads now_ through the fixture at every call, so a test that changes now_ moves
    // the time of an app that already exists.
    app_ = make_reporter_app(context, path_, [this] { return now_; });
  }
  // A new FrameIo for every call keeps the outputs of one frame from being taken for those of the
  // next; what must last between frames lives in app_.
  FrameIo frame(bool close_requested = false) {
    FrameIo io;
    io.close_requested = close_requested;
    ui_.frame([&](const FrameDrawing& drawing) { return update_frame(app_, io, drawing); });
    return io;
  }

  TempDir dir_;
  fs::path path_;
  Instant now_ = std::chrono::steady_clock::now();
  ReporterApp app_;
  HeadlessUi ui_;
};

TEST_F(FrameUpdateTest, FollowsTheFileWhileCollecting) {
  FrameIo io = frame();
  EXPECT_EQ(app_.context.state, CrashState::Collecting);
  EXPECT_EQ(io.repaint_after, 250ms);
  EXPECT_EQ(io.set_height, 496.0f);  // the first frame fits the 480 window
  // The first frame set window_sized, so a height is asked for again only after something clears
  // that flag.
  EXPECT_FALSE(frame().set_height);

  write_context(path_, "collecting", "second");  // still collecting: not taken
  now_ += 250ms;
  frame();
  EXPECT_EQ(app_.context.message, "first");

  write_context(path_, "ready", "third");
  now_ += 100ms;  // too soon for another read
  frame();
  EXPECT_EQ(app_.context.state, CrashState::Collecting);
  // 100 ms + 150 ms is exactly 250 ms since the last poll, and the comparison includes the limit,
  // so this frame reads the file.
  now_ += 150ms;
  io = frame();
  EXPECT_EQ(app_.context.state, CrashState::Ready);
  EXPECT_TRUE(io.set_height) << "a new screen fits the height once more";
  EXPECT_FALSE(io.repaint_after);
  EXPECT_FALSE(app_.app_terminated);

  // Once the state is no longer Collecting, follow_collecting returns at its first line, so it
  // looks at neither the missing file nor the close request.
  fs::remove(path_);  // no longer read once the report left collecting
  now_ += 1s;
  frame(true);
  EXPECT_FALSE(app_.app_terminated) << "closing after collecting kills nothing";
}

// A file is read again only when it changed: same inode, size and modification time mean the
// same version, whatever bytes it holds.
TEST_F(FrameUpdateTest, UnchangedFileIsNotReadAgain) {
  // The first frame has no earlier poll to wait for, so it reads the file and records its stamp;
  // the rest of the test compares against that stamp.
  frame();
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // Same length as "collecting" + "first", rewritten in place, its time put back.
  write_context(path_, "ready", "first12345");
  // The state and message together take 15 characters in both versions (10 + 5 before, 5 + 10
  // now), so the size is equal and the modification time is the one difference left to undo.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  // A full second makes the poll due, so only the unchanged stamp can be what holds back the read.
  now_ += 1s;
  frame();
  EXPECT_EQ(app_.context.state, CrashState::Collecting);
  // A new modification time is a new version.
  const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), later, 0), 0);
  now_ += 1s;
  frame();
  EXPECT_EQ(app_.context.state, CrashState::Ready);
  EXPECT_EQ(app_.context.message, "first12345");
}

TEST_F(FrameUpdateTest, UnreadableFileIsIgnored) {
  // The unnamed stream closes at the end of the statement, so the broken text is on disk before
  // the frame runs. A failed read leaves the context as it was and keeps the polling going.
  std::ofstream(path_) << "{ not json";
  now_ += 1s;
  const FrameIo io = frame();
  EXPECT_EQ(app_.context.state, CrashState::Collecting);
  EXPECT_EQ(io.repaint_after, 250ms);
}

// No descriptor left for one read: the published report is read at the next attempt, 250 ms
// later, although the file has not changed since.
TEST_F(FrameUpdateTest, ReadThatFailsIsTriedAgainAtTheNextPoll) {
  write_context(path_, "ready", "done");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // Only the soft limit drops to zero. The hard limit stays, so an unprivileged process can raise
  // the soft one again; descriptors that are already open go on working.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  frame();
  // The limit is restored before anything is checked, so a failing expectation cannot leave the
  // process unable to open files.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(app_.context.state, CrashState::Collecting) << "the read must have failed";
  now_ += 250ms;
  const FrameIo io = frame();
  EXPECT_EQ(app_.context.state, CrashState::Ready);
  EXPECT_EQ(app_.context.message, "done");
  EXPECT_FALSE(io.repaint_after);
}

TEST_F(FrameUpdateTest, ForceStopDeadline) {
  frame();
  FrameIo io;
  carry_out_action(app_, io, UiAction::ForceStop);
  EXPECT_TRUE(app_.app_terminated);
  EXPECT_TRUE(app_.force_stopped_at);
  // The elapsed time is cut to whole seconds before it is compared: 9900 ms counts as 9 and is too
  // early, and the 100 ms added below make it 10, which meets the deadline.
  now_ += 9900ms;
  frame();
  EXPECT_EQ(app_.context.state, CrashState::Collecting);
  now_ += 100ms;
  io = frame();
  EXPECT_EQ(app_.context.state, CrashState::Failed);
  EXPECT_EQ(app_.context.failure_reason, kForceStopFailure);
  EXPECT_TRUE(io.set_height);
}

TEST_F(FrameUpdateTest, PublishedOutcomeBeatsTheDeadline) {
  FrameIo io;
  carry_out_action(app_, io, UiAction::ForceStop);
  write_context(path_, "ready", "done");
  // The deadline of 10 s has passed as well, but the file is polled first, and a report replaced
  // in that frame skips the deadline check.
  now_ += 11s;
  frame();
  EXPECT_EQ(app_.context.state, CrashState::Ready);
  EXPECT_FALSE(app_.context.failure_reason);
}

TEST_F(FrameUpdateTest, ClosingWhileCollectingTerminates) {
  frame(true);
  EXPECT_TRUE(app_.app_terminated);
}

// The signal that ended `child`, or 0 while it still runs (reaped either way).
int end_signal(testing::ChildProcess& child) {
  if (const int sig = testing::end_signal_within(child, 1s); sig != 0) return sig;
  child.stop();
  return 0;
}

TEST_F(FrameUpdateTest, CloseRequestKillsTheAppOnlyWhileCollecting) {
  struct Case {
    const char* name;
    const char* file_state;  // what the monitor has published by the closing frame
    bool close;
    bool killed;
  };
  // In the last case the closing frame itself reads the finished report. The close request is
  // looked at only after that poll, when the state is Ready, so the process is spared.
  const Case cases[] = {
      {"collecting, closed", "collecting", true, true},
      {"collecting, not closed", "collecting", false, false},
      {"published in the closing frame", "ready", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sleeper = testing::spawn_sleeper();
    const pid_t pid = sleeper.pid();
    const std::string stamp = testing::rfc3339_seconds(std::chrono::system_clock::now() + 2s);
    write_context(path_, c.file_state, "m", std::to_string(pid), stamp);
    CrashContext context;
    context.state = CrashState::Collecting;
    context.app_pid = static_cast<std::uint32_t>(pid);
    context.timestamp = stamp;
    context.app_path = "/bin/sleep";  // the sleeper is the application here
    // A new app has no earlier poll, so its single frame reads the file. With the old app the poll
    // would not be due, since now_ stands still in this loop, and the published report would go
    // unseen.
    app_ = make_reporter_app(context, path_, [this] { return now_; });
    frame(c.close);
    EXPECT_EQ(end_signal(sleeper), c.killed ? SIGKILL : 0);
  }
}

TEST_F(FrameUpdateTest, RepaintWhileAnUploadConnectsOrUploads) {
  using Phase = UploadPhase;
  struct Case {
    const char* name;
    std::optional<Phase> phase;  // none: no upload started
    bool collecting;
    std::optional<std::chrono::milliseconds> repaint;
  };
  const Case cases[] = {
      {"no upload", std::nullopt, false, std::nullopt},
      {"connecting", Phase::connecting(), false, 33ms},
      {"uploading", Phase::uploading(), false, 33ms},
      {"sent", Phase::sent(), false, std::nullopt},
      {"failed", Phase::failed("x"), false, std::nullopt},
      {"cancelled", Phase::cancelled(), false, std::nullopt},
      {"uploading while collecting: the sooner wins", Phase::uploading(), true, 33ms},
      {"sent while collecting", Phase::sent(), true, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.context.state = c.collecting ? CrashState::Collecting : CrashState::Ready;
    app_.upload.reset();
    if (c.phase) {
      // The handle is put together by hand around a fixed phase, so no transfer runs that could
      // change the phase while the frame looks at it.
      app_.upload = UploadHandle{std::nullopt, "e", std::make_shared<SharedPhase>(*c.phase),
                                 std::make_shared<std::atomic<std::uint64_t>>(0),
                                 std::make_shared<std::atomic<std::uint64_t>>(0)};
    }
    now_ += 1s;
    // When both ask, the upload asks first with 33 ms, and the later 250 ms is not shorter, so
    // request_repaint keeps 33. The file still says collecting, so the poll does not change the
    // state under test.
    EXPECT_EQ(frame().repaint_after, c.repaint);
  }
}

// Runs actions without drawing a frame. The data directory is redirected to a temporary one, so
// settings, the safe-mode marker and the log stay inside it, and the application path names no
// existing file, so a restart of app_ starts nothing unless a test sets another path.
class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VAMU_APP_DATA_DIR", (fs::path(dir_.path()) / "data").c_str(), 1);
    // The directory has to exist beforehand, because the stream in settings() creates a file but
    // not its parents.
    fs::create_directories(fs::path(dir_.path()) / "data" / "config");
    app_.context.timestamp = "2024-05-01T10:00:00Z";
    app_.context.app_path = (fs::path(dir_.path()) / "missing-app").string();
  }
  void TearDown() override { ::unsetenv("VAMU_APP_DATA_DIR"); }
  void settings(const std::string& json) {
    std::ofstream(fs::path(dir_.path()) / "data" / "config" / "vamu_settings.json") << json;
  }

  TempDir dir_;
  ReporterApp app_;
  FrameIo io_;
};

TEST_F(ActionTest, QuitRestartAndSafeMode) {
  carry_out_action(app_, io_, UiAction::Quit);
  EXPECT_TRUE(io_.close);
  EXPECT_TRUE(app_.app_terminated);

  ReporterApp app;
  FrameIo io;
  carry_out_action(app, io, UiAction::Restart);
  EXPECT_TRUE(app.restart_issued);  // a failed restart still counts and still closes
  EXPECT_TRUE(io.close);

  // Safe mode cannot be armed: config is a file, not a directory.
  fs::remove_all(fs::path(dir_.path()) / "data" / "config");
  // A regular file in the place of the directory makes the write fail even for root, which
  // permission bits would not do.
  std::ofstream(fs::path(dir_.path()) / "data" / "config") << "x";
  fs::create_directories(fs::path(dir_.path()) / "data" / "crashes");
  ReporterApp safe;
  // Set beforehand so that the check below shows the failed arming clearing it, which makes the
  // next frame fit the height to the error text.
  safe.window_sized = true;
  FrameIo safe_io;
  ::testing::internal::CaptureStderr();
  carry_out_action(safe, safe_io, UiAction::RestartSafeMode);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(safe.safe_mode_error);
  EXPECT_NE(safe.safe_mode_error->find("failed to write the safe-mode marker: "), std::string::npos)
      << *safe.safe_mode_error;
  // Logged with its causes, on standard error and in the crashes log.
  const std::string message = "failed to arm safe mode: " + *safe.safe_mode_error;
  EXPECT_EQ(err, "vamu-reporter monitor: " + message + "\n");
  std::ifstream log(fs::path(dir_.path()) / "data" / "crashes" / "monitor.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_TRUE(logged.starts_with("[")) << logged;
  EXPECT_TRUE(logged.ends_with("] " + message + "\n")) << logged;
  EXPECT_FALSE(safe.window_sized);
  // A failed arming never reaches restart_once, so the application is not terminated and the one
  // restart is still unspent for the second attempt.
  EXPECT_FALSE(safe.restart_issued);
  EXPECT_FALSE(safe.app_terminated);
  EXPECT_FALSE(safe_io.close);

  // Once it can be armed, the error goes and the restart follows.
  fs::remove(fs::path(dir_.path()) / "data" / "config");
  carry_out_action(safe, safe_io, UiAction::RestartSafeMode);
  EXPECT_FALSE(safe.safe_mode_error);
  EXPECT_TRUE(safe.restart_issued);
  EXPECT_TRUE(safe_io.close);
  EXPECT_TRUE(fs::exists(fs::path(dir_.path()) / "data" / "config" / "safe_mode.json"));
}

TEST_F(ActionTest, RestartStartsTheAppOnceWhateverFollows) {
  const fs::path starts = fs::path(dir_.path()) / "starts";
  const fs::path app = fs::path(dir_.path()) / "app.sh";
  // The script appends, so a second start would leave a second line. The stream is closed at the
  // end of the statement; Linux refuses to execute a file that is still open for writing.
  std::ofstream(app) << "#!/bin/sh\necho started >> " << starts.string() << "\n";
  fs::permissions(app, fs::perms::owner_all);
  app_.context.app_path = app.string();
  // The three actions share app_, whose restart_issued is set by the first. The later ones skip
  // the start but still ask the window to close, and the last one arms safe mode before it gets
  // there.
  for (UiAction action : {UiAction::Restart, UiAction::Restart, UiAction::RestartSafeMode}) {
    FrameIo io;
    carry_out_action(app_, io, action);
    EXPECT_TRUE(io.close);
  }
  // The started copies are this process's children: wait for all of them.
  while (::waitpid(-1, nullptr, 0) > 0) {
  }
  std::ifstream in(starts);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "started\n");
}

TEST_F(ActionTest, SendStartsAnUploadOnlyWhenItMay) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    bool context_telemetry;
    bool dump;
    bool uploads;
    bool telemetry_after;
  };
  // A readable setting overwrites the flag in the context before the flag is tested: "switched off
  // in settings" begins with true, ends with false and uploads nothing.
  const Case cases[] = {
      {"telemetry on, dump", std::nullopt, true, true, true, true},
      {"no dump", std::nullopt, true, false, false, true},
      {"switched off in settings", R"({"general":{"telemetry_enabled":false}})", true, true, false,
       false},
      {"switched on in settings", R"({"general":{"telemetry_enabled":true}})", false, true, true,
       true},
      {"no answer keeps the monitor's flag", "{broken", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case wrote, so that a case without settings really runs without
    // the file; removing a missing file is no error.
    fs::remove(fs::path(dir_.path()) / "data" / "config" / "vamu_settings.json");
    if (c.settings) settings(*c.settings);
    ReporterApp app;
    app.context.telemetry_enabled = c.context_telemetry;
    app.context.dsn = "http://k@127.0.0.1:1/1";
    // The path names no existing file: whether an upload starts depends on the path being set, not
    // on the dump being there.
    if (c.dump) app.context.dump_path = (fs::path(dir_.path()) / "none.dmp").string();
    FrameIo io;
    carry_out_action(app, io, UiAction::SendAndRestart);
    EXPECT_EQ(app.upload.has_value(), c.uploads);
    EXPECT_EQ(app.context.telemetry_enabled, c.telemetry_after);
    EXPECT_FALSE(io.close);
  }
}

TEST_F(ActionTest, SendWhileUploadingStartsNothingAndTryAgainReplaces) {
  app_.context.telemetry_enabled = true;
  app_.context.dump_path = (fs::path(dir_.path()) / "none.dmp").string();
  app_.upload =
      UploadHandle{std::nullopt, "running", std::make_shared<SharedPhase>(UploadPhase::uploading()),
                   std::make_shared<std::atomic<std::uint64_t>>(0),
                   std::make_shared<std::atomic<std::uint64_t>>(0)};
  // The running phase makes the action stop before start_upload, so the handle with its
  // recognisable id stays in place.
  carry_out_action(app_, io_, UiAction::SendAndRestart);
  EXPECT_EQ(app_.upload->event_id, "running");
  // Cancelling keeps the handle and changes only its phase. It no longer counts as running, which
  // is what lets TryAgain put a new upload in its place.
  carry_out_action(app_, io_, UiAction::Cancel);
  EXPECT_EQ(current_upload_phase(*app_.upload), UploadPhase::cancelled());
  carry_out_action(app_, io_, UiAction::TryAgain);
  EXPECT_NE(app_.upload->event_id, "running");
}

}  // namespace
}  // namespace vamu
