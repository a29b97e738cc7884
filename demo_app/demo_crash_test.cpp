// The crashes a crash handler most easily loses, made by the demo application for real and
// reported through the real monitor it starts: a stack that ran out (infinite recursion, on
// the main thread and on a thread of the application's own), and a child of the application
// that crashed first (made by fork, vfork, or clone sharing its memory) before the application
// itself crashed. Each must end with the application's own dump written and its report ready.
// The windows the monitor starts have no display here; they are adopted and reaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "crash_context/crash_files.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/monitor/testing/adopted_children.h"
#include "vamu-reporter/src/monitor/testing/test_files.h"

namespace vamu {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::read_file;

// Safety bounds only: a handler that waits for ever must fail the test, not hang ctest.
constexpr auto kDemoTimeout = 60s;
constexpr auto kMonitorTimeout = 60s;

int count_matches(const std::string& text, const std::regex& re) {
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

class DemoCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::adopt_orphans());
    root_ = fs::canonical(tmp_.path());
    for (const char* dir : {"data", "tmp", "home", "xdg"}) fs::create_directories(root_ / dir);
  }

  void TearDown() override {
    demo_.reset();
    testing::reap_adopted({}, 10s);
  }

  // Runs the demo application with `args` to its end, then waits for the monitor it started
  // (and the window the monitor started) to end.
  void run(const std::vector<std::string>& args) {
    ChildOptions o;
    o.argv = {VAMU_DEMO};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"PATH", "/usr/bin:/bin"},
             {"HOME", (root_ / "home").string()},
             {"TMPDIR", (root_ / "tmp").string()},
             {"XDG_DATA_HOME", (root_ / "xdg").string()},
             {"VAMU_APP_DATA_DIR", (root_ / "data").string()},
             {"LANG", "en_US.UTF-8"},
             {"VAMU_REPORTER", VAMU_REPORTER_EXE},
             {"VAMU_DEMO_TELEMETRY", "false"},
             // Nothing listens there; a crash report is sent by the window, which cannot open.
             {"VAMU_DEMO_DSN", "http://demo-key@127.0.0.1:9/1"}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) o.env.emplace_back(name, v);
    }
    o.only_env = true;
    o.out = root_ / "demo.out";
    o.err = root_ / "demo.err";  // the monitor's and the window's too
    auto demo = ChildProcess::start(o);
    ASSERT_TRUE(demo) << demo.error().joined();
    demo_ = std::make_unique<ChildProcess>(std::move(*demo));
    auto status = demo_->wait_for_exit(kDemoTimeout);
    ASSERT_TRUE(status) << "the demo application did not end\n" << output();
    demo_status_ = *status;
    const auto others = testing::reap_adopted({demo_->pid()}, kMonitorTimeout);
    EXPECT_EQ(others.killed, 0) << "the monitor or its window did not end\n" << output();
  }

  std::string output() const {
    return read_file(root_ / "demo.out") + read_file(root_ / "demo.err");
  }

  std::vector<fs::path> files_in(const fs::path& dir, const std::string& extension) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().extension() == extension) out.push_back(e.path());
    }
    return out;
  }

  // The application died by SIGSEGV, its one dump is written and its crash report is ready.
  // Returns what lldb says of the dump ("thread list", then "bt" of the crashing thread).
  std::string expect_reported() {
    EXPECT_TRUE(WIFSIGNALED(demo_status_) && WTERMSIG(demo_status_) == SIGSEGV)
        << testing::describe_status(demo_status_) << "\n"
        << output();
    const auto dumps = files_in(root_ / "data" / "crashes", ".dmp");
    EXPECT_EQ(dumps.size(), 1u) << output();
    const auto contexts = files_in(root_ / "tmp" / "vamu-crash-reporter", ".json");
    EXPECT_EQ(contexts.size(), 1u) << output();
    if (dumps.size() != 1 || contexts.size() != 1) return "";
    auto context = read_crash_context(contexts[0]);
    EXPECT_TRUE(context) << (context ? "" : context.error().joined());
    if (context) {
      EXPECT_EQ(context->mode, CrashMode::Crash);
      EXPECT_EQ(context->state, CrashState::Ready) << output();
      EXPECT_EQ(context->dump_path, dumps[0].string());
      EXPECT_EQ(context->failure_reason, std::nullopt);
      EXPECT_EQ(context->app_pid, std::optional<std::uint32_t>(demo_->pid()));
    }
    EXPECT_EQ(read_file(dumps[0]).substr(0, 4), "MDMP");
    // Read back by a reader we did not write.
    auto lldb =
        testing::run_program({"env", "PYTHONPATH=" VAMU_LLDB_PYTHONPATH, VAMU_LLDB, "--batch", "-o",
                              "thread list", "-o", "bt", "--core", dumps[0].string()});
    EXPECT_TRUE(lldb && WIFEXITED(lldb->wait_status) && WEXITSTATUS(lldb->wait_status) == 0)
        << (lldb ? lldb->out + lldb->err : lldb.error().joined());
    return lldb ? lldb->out : "";
  }

  // The tid of the thread lldb names as stopped by SIGSEGV; 0 when none is.
  static long crashed_tid(const std::string& lldb) {
    std::smatch m;
    static const std::regex re(R"(\* thread #\d+: tid = (\d+), .*stop reason = signal SIGSEGV)");
    return std::regex_search(lldb, m, re) ? std::stol(m[1].str()) : 0;
  }

  const testing::TempDir tmp_;
  fs::path root_;
  std::unique_ptr<ChildProcess> demo_;
  int demo_status_ = -1;
};

// --- A stack that ran out -----------------------------------------------------------------

struct OverflowCase {
  const char* name;
  const char* mode;
  bool on_main_thread;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class StackOverflow : public DemoCrash, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(StackOverflow, IsDumpedAndReported) {
  const OverflowCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(run({c.mode}));
  const std::string lldb = expect_reported();
  const long tid = crashed_tid(lldb);
  EXPECT_NE(tid, 0) << lldb;
  if (c.on_main_thread) {
    EXPECT_EQ(tid, demo_->pid()) << lldb;
  } else {
    EXPECT_NE(tid, demo_->pid()) << lldb;
  }
  // The dump holds the overflowed stack: frame after frame of the recursion.
  EXPECT_GE(count_matches(lldb, std::regex(R"(frame #\d+: .*walk_scene_graph)")), 100)
      << lldb.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Threads, StackOverflow,
                         ::testing::Values(OverflowCase{"MainThread", "stack-overflow", true},
                                           OverflowCase{"SecondThread", "stack-overflow-thread",
                                                        false}),
                         testing::RowName());

// --- A child that crashed first -----------------------------------------------------------

struct ChildCase {
  const char* name;
  const char* how;  // the demo's argument
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class ChildCrashedFirst : public DemoCrash, public ::testing::WithParamInterface<ChildCase> {};

// The child dies by its own signal without reporting (its request would carry a pid that is
// not the connection's, and the monitor would stop watching), and the application's own crash
// afterwards is dumped and reported: neither lost nor stuck behind the child's handling.
TEST_P(ChildCrashedFirst, DiesByItsSignalAndTheApplicationsCrashIsReported) {
  const ChildCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(run({"crash-after-child", c.how}));
  const std::string out = read_file(root_ / "demo.out");
  EXPECT_TRUE(std::regex_search(
      out, std::regex(std::string("vamu-demo: ") + c.how + " child \\d+ died by signal " +
                      std::to_string(SIGSEGV) + "\n")))
      << output();
  const std::string lldb = expect_reported();
  // The application's crash on its main thread, not the child's.
  EXPECT_EQ(crashed_tid(lldb), demo_->pid()) << lldb;
  EXPECT_TRUE(std::regex_search(lldb, std::regex(R"(frame #0: .*render_frame_with_bad_pointer)")))
      << lldb;
  EXPECT_TRUE(std::regex_search(lldb, std::regex(R"(frame #1: .*vamu-demo`main)"))) << lldb;
}

INSTANTIATE_TEST_SUITE_P(Children, ChildCrashedFirst,
                         ::testing::Values(ChildCase{"Fork", "fork"}, ChildCase{"Vfork", "vfork"},
                                           ChildCase{"CloneSharingMemory", "clone"}),
                         testing::RowName());

}  // namespace
}  // namespace vamu
