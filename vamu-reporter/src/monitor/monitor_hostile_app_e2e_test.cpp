// Monitor mode end to end against applications whose memory or surroundings would hold the
// dump for ever or make it describe another process: memory the stopped application must
// provide itself (userfaultfd), and an application that starts the monitor in a pid namespace
// of its own without a /proc of its own. The built vamu-reporter, a real crashing application
// on the crash client, the local crash-service receiver on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
using testing::lines_of;
using testing::read_file;
using vamu::testing::ChildOptions;
using vamu::testing::ChildProcess;

constexpr const char* kPanicRecord = R"(1:{"message":"boom"})";

class HostileAppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::adopt_orphans());
    root_ = fs::canonical(tmp_.path());
    data_root_ = root_ / "data";
    tmpdir_ = root_ / "tmp";
    fs::create_directories(data_root_);
    fs::create_directories(tmpdir_);
    fs::create_directories(root_ / "home");
    const fs::path port_file = root_ / "receiver.port";
    ChildOptions o;
    o.argv = {PYTHON3,       CRASH_RECEIVER,    "--dir", (root_ / "received").string(),
              "--port-file", port_file.string()};
    o.env = {{"PATH", "/usr/bin:/bin"}};
    o.only_env = true;
    o.out = root_ / "receiver.out";
    o.err = root_ / "receiver.err";
    receiver_ = start(o);
    ASSERT_TRUE(testing::wait_for_path(port_file, 20s)) << read_file(root_ / "receiver.err");
    dsn_ = "http://publickey@127.0.0.1:" + read_file(port_file) + "/42";
  }

  void TearDown() override {
    std::set<pid_t> managed;
    for (auto* p : {app_.get(), monitor_.get(), receiver_.get()}) {
      if (p != nullptr) managed.insert(p->pid());
    }
    app_.reset();
    monitor_.reset();
    testing::reap_adopted(managed, 10s);
    receiver_.reset();
  }

  static std::unique_ptr<ChildProcess> start(const ChildOptions& options) {
    auto child = ChildProcess::start(options);
    EXPECT_TRUE(child) << child.error().joined();
    if (!child) std::abort();
    return std::make_unique<ChildProcess>(std::move(*child));
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", "/usr/bin:/bin"},    {"HOME", (root_ / "home").string()},
        {"TMPDIR", tmpdir_.string()}, {"VAMU_APP_DATA_DIR", data_root_.string()},
        {"LANG", "en_US.UTF-8"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.emplace_back(name, v);
    }
    return env;
  }

  std::vector<std::string> monitor_args(const std::string& app_pid) const {
    return {"--monitor",  "--ipc",          socket().string(), "--app-pid",    app_pid,
            "--app-path", "/opt/vamu/vamu", "--telemetry",     "true",         "--dsn",
            dsn_,         "--release",      "1.2.3",           "--machine-id", "machine-7"};
  }

  fs::path socket() const { return root_ / "monitor.sock"; }

  // The only crash-context file the monitor wrote; nothing when there is not exactly one.
  std::optional<CrashContext> only_context() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmpdir_ / "vamu-crash-reporter", ec)) {
      files.push_back(e.path());
    }
    if (files.size() != 1) return std::nullopt;
    auto context = read_crash_context(files[0]);
    if (!context) return std::nullopt;
    return *context;
  }

  std::vector<fs::path> dumps() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_root_ / "crashes", ec)) {
      if (e.path().extension() == ".dmp") out.push_back(e.path());
    }
    return out;
  }

  // The kinds of the reports the receiver kept ("minidump", "envelope").
  std::vector<std::string> received_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& line : lines_of(read_file(root_ / "received" / "reports.jsonl"))) {
      kinds.push_back(line.find("\"kind\": \"envelope\"") != std::string::npos ? "envelope"
                                                                               : "minidump");
    }
    return kinds;
  }

  const vamu::testing::TempDir tmp_;
  fs::path root_, data_root_, tmpdir_;
  std::string dsn_;
  std::unique_ptr<ChildProcess> receiver_, app_, monitor_;
};

std::string describe(const Result<int>& status) {
  return status ? vamu::testing::describe_status(*status) : status.error().joined();
}

// 1 MiB of a memfd registered with the application's userfaultfd and never touched: the dump
// leaves it out with a soft error and the report is ready, instead of a monitor waiting in the
// kernel with the application stopped and the report on "collecting" for good.
TEST_F(HostileAppEndToEnd, UserfaultfdRegionIsLeftOutAndTheReportIsReady) {
  ChildOptions a;
  a.argv = {CRASHING_PROGRAM, socket().string(), "null", "--userfaultfd-region"};
  a.env = {{"PATH", "/usr/bin:/bin"}};
  a.only_env = true;
  a.out = root_ / "app.out";
  a.err = root_ / "app.err";
  a.held = true;
  app_ = start(a);
  ChildOptions m;
  m.argv = monitor_args(std::to_string(app_->pid()));
  m.argv.insert(m.argv.begin(), VAMU_REPORTER_EXE);
  m.env = environment();
  m.only_env = true;
  m.out = vamu::testing::Discard{};
  m.err = root_ / "monitor.err";
  monitor_ = start(m);
  ASSERT_TRUE(testing::wait_for_path(socket(), 20s)) << read_file(root_ / "monitor.err");
  app_->release();

  const auto app_status = app_->wait_for_exit(40s);
  ASSERT_TRUE(app_status) << "the application was not let go: " << describe(app_status);
  EXPECT_TRUE(WIFSIGNALED(*app_status) && WTERMSIG(*app_status) == SIGSEGV) << describe(app_status);
  const auto monitor_status = monitor_->wait_for_exit(40s);
  ASSERT_TRUE(monitor_status) << read_file(root_ / "monitor.err");
  EXPECT_EQ(*monitor_status, 0) << read_file(root_ / "monitor.err");

  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u) << read_file(root_ / "monitor.err");
  const auto context = only_context();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->state, CrashState::Ready) << read_file(root_ / "monitor.err");
  EXPECT_EQ(context->dump_path, files[0].string());
  const std::string dump = read_file(files[0]);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  EXPECT_NE(dump.find("was left out: the process provides its pages itself (userfaultfd)"),
            std::string::npos)
      << "the dump does not say why the region is missing";
}

// The application starts the monitor inside a pid namespace of its own that still sees the
// outer /proc (as `unshare -p -f` without a new /proc leaves it), as the namespace's first or
// second process. /proc/<its pid> is another process there: the dump fails saying why, no
// report is "ready" with another process's data, and the pending panic still goes out as a
// dump-less event.
struct NamespaceCase {
  const char* name;
  bool application_first;  // the application is pid 1, else pid 2
};

void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

class PidNamespaceEndToEnd : public HostileAppEndToEnd,
                             public ::testing::WithParamInterface<NamespaceCase> {};

TEST_P(PidNamespaceEndToEnd, DumpFailsWithTheReasonAndThePanicStillGoesOut) {
  // The application's shell starts the monitor with its own pid, waits for the socket and
  // becomes the application.
  const fs::path script = root_ / "app.sh";
  std::ofstream(script) << "\"$MONITOR\" \"$@\" --app-pid $$ &\n"
                           "while [ ! -S \"$SOCKET\" ]; do sleep 0.01; done\n"
                           "exec \"$APP\" \"$SOCKET\" null --acked \"$PANIC\"\n";
  ChildOptions o;
  std::vector<std::string> args = monitor_args("0");
  args.erase(args.begin() + 3, args.begin() + 5);  // the script gives --app-pid
  o.argv = {"unshare",
            "--pid",
            "--fork",
            "sh",
            "-c",
            GetParam().application_first ? "exec sh \"$0\" \"$@\"" : "sh \"$0\" \"$@\"; true",
            script.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = environment();
  o.env.emplace_back("MONITOR", VAMU_REPORTER_EXE);
  o.env.emplace_back("APP", CRASHING_PROGRAM);
  o.env.emplace_back("SOCKET", socket().string());
  o.env.emplace_back("PANIC", kPanicRecord);
  o.only_env = true;
  o.out = root_ / "namespace.out";
  o.err = root_ / "namespace.err";
  app_ = start(o);
  const auto status = app_->wait_for_exit(60s);
  ASSERT_TRUE(status) << "the namespace did not end: " << describe(status);
  const std::string output = read_file(root_ / "namespace.err");

  const auto context = only_context();
  ASSERT_TRUE(context) << output;
  EXPECT_EQ(context->mode, CrashMode::Panic);
  EXPECT_EQ(context->state, CrashState::Failed) << output;
  const std::string pid = GetParam().application_first ? "1" : "2";
  ASSERT_TRUE(context->failure_reason) << output;
  EXPECT_TRUE(context->failure_reason->starts_with(
      "process " + pid +
      " cannot be dumped: /proc belongs to another pid namespace than this "
      "process (it names it "))
      << *context->failure_reason;
  EXPECT_EQ(context->dump_path, std::nullopt);
  EXPECT_TRUE(dumps().empty()) << "a dump of another process was kept";
  EXPECT_EQ(received_kinds(), std::vector<std::string>{"envelope"}) << output;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PidNamespaceEndToEnd,
                         ::testing::Values(NamespaceCase{"ApplicationIsPid1", true},
                                           NamespaceCase{"ApplicationIsPid2", false}),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
