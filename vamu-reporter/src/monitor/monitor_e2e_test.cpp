// Monitor mode end to end: the built vamu-reporter in monitor mode, a real application on
// the crash client (crashing_program) that connects and then panics, hangs or crashes for
// real, the local crash-service receiver on 127.0.0.1, a temporary data root and TMPDIR.
// The window processes the monitor starts have no display here; they are adopted by the
// test, counted, and seen failing on the monitor's standard error, which they inherit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/proc_stat.h"
#include "base/unique_fd.h"
#include "crash_context/crash_files.h"
#include "crash_protocol/protocol.h"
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
using vamu::testing::Discard;

constexpr const char* kMonitorPrefix = "vamu-reporter monitor: ";
constexpr const char* kDisconnected = "app disconnected before the minidump completed";
constexpr const char* kAcceptFailed =
    "failed to accept a connection: Too many open files (os error 24)";
// The line of a report window that could not open (these tests give it no display).
constexpr const char* kWindowCouldNotOpen = "report window could not open: ";
constexpr auto kProcessTimeout = 40s;

// A child of the test, its output dropped unless the options say otherwise. One that cannot
// be started is a broken fixture.
std::unique_ptr<ChildProcess> start_child(ChildOptions options) {
  auto child = ChildProcess::start(options);
  if (!child) {
    std::fprintf(stderr, "cannot start a test process: %s\n", child.error().joined().c_str());
    std::abort();
  }
  return std::make_unique<ChildProcess>(std::move(*child));
}

ChildOptions child_options(std::vector<std::string> argv,
                           std::map<std::string, std::string> environment) {
  ChildOptions o;
  o.argv = std::move(argv);
  o.env.assign(environment.begin(), environment.end());
  o.only_env = true;
  o.out = Discard{};
  o.err = Discard{};
  return o;
}

// The child's wait status once it has ended within `timeout`; nothing while it still runs.
std::optional<int> status_within(ChildProcess& child, std::chrono::milliseconds timeout) {
  auto status = child.wait_for_exit(timeout);
  return status ? std::optional<int>(*status) : std::nullopt;
}

// One report the receiver kept: its kind ("minidump" or "envelope"), event id and folder.
struct Received {
  std::string kind;
  std::string event_id;
  fs::path folder;
};

std::string json_string_field(const std::string& line, const std::string& key) {
  const std::regex re("\"" + key + "\": \"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(line, m, re) ? m[1].str() : std::string();
}

struct Options {
  std::vector<std::string> app_args;  // after the socket path: mode, then steps
  std::string telemetry = "true";
  std::optional<std::string> settings;   // content of config/vamu_settings.json
  std::optional<std::uint32_t> app_pid;  // instead of the application's own pid
  bool start_app = true;
  bool service_refuses = false;  // the DSN names a port that refuses every connection
  bool release_app = true;       // false: the test lets the held application run itself
  // The monitor's surroundings: its standard error a pipe nobody reads any more, its limit on
  // descriptors, descriptors it inherits.
  bool broken_stderr = false;
  std::optional<rlimit> descriptor_limit;
  int inherited_descriptors = 0;
  // Its standard input, output and error closed by whoever started it.
  bool standard_streams_closed = false;
  // Its limit on memory for data (RLIMIT_DATA).
  std::optional<rlim_t> data_limit;
  // Its temporary directory a tmpfs of that many bytes, mounted in a mount namespace of its
  // own (and its windows'); tmpdir_ then names it as this test sees it (see start).
  std::optional<std::size_t> tmpdir_bytes;
};

// An application run: the crash mode first, then its steps.
Options app(std::vector<std::string> args) {
  Options o;
  o.app_args = std::move(args);
  return o;
}

class MonitorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::adopt_orphans());
    root_ = fs::canonical(tmp_.path());
    data_root_ = root_ / "data";
    tmpdir_ = root_ / "tmp";
    socket_ = root_ / "monitor.sock";
    fs::create_directories(data_root_);
    fs::create_directories(tmpdir_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "xdg");
    start_receiver();
  }

  void TearDown() override {
    if (refusing_fd_ >= 0) ::close(refusing_fd_);
    app_.reset();
    monitor_.reset();
    testing::reap_adopted(managed(), 10s);
    receiver_.reset();
  }

  std::set<pid_t> managed() const {
    std::set<pid_t> pids;
    for (const ChildProcess* p : {app_.get(), monitor_.get(), receiver_.get()}) {
      if (p != nullptr) pids.insert(p->pid());
    }
    return pids;
  }

  void start_receiver() {
    const fs::path port_file = root_ / "receiver.port";
    ChildOptions o = child_options({PYTHON3, CRASH_RECEIVER, "--dir", (root_ / "received").string(),
                                    "--port-file", port_file.string()},
                                   {{"PATH", "/usr/bin:/bin"}});
    o.out = root_ / "receiver.out";
    o.err = root_ / "receiver.err";
    receiver_ = start_child(o);
    ASSERT_TRUE(testing::wait_for_path(port_file, 20s)) << read_file(root_ / "receiver.err");
    port_ = read_file(port_file);
  }

  std::string dsn() const { return "http://publickey@127.0.0.1:" + port_ + "/42"; }

  // A DSN whose port refuses connections: bound on 127.0.0.1 by this test, never listening.
  std::string refusing_dsn() {
    refusing_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(refusing_fd_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(refusing_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::getsockname(refusing_fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    return "http://publickey@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/42";
  }

  // The crash service's endpoint of `kind` ("minidump" or "envelope") for the monitor's DSN.
  std::string endpoint(const std::string& kind) const {
    const std::size_t at = monitor_dsn_.find('@');
    return "http://" + monitor_dsn_.substr(at + 1, monitor_dsn_.rfind('/') - at - 1) + "/api/42/" +
           kind + "/?sentry_key=publickey";
  }

  std::map<std::string, std::string> monitor_environment() const {
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (root_ / "home").string()},
        {"TMPDIR", tmpdir_.string()},
        {"VAMU_APP_DATA_DIR", data_root_.string()},
        {"XDG_DATA_HOME", (root_ / "xdg").string()},
        {"LANG", "en_US.UTF-8"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env[name] = v;
    }
    return env;
  }

  std::vector<std::string> monitor_argv(std::uint32_t app_pid, const std::string& telemetry,
                                        const std::string& dsn_option) {
    return {test_build_ ? VAMU_REPORTER_TEST_BUILD_EXE : VAMU_REPORTER_EXE,
            "--monitor",
            "--ipc",
            socket_.string(),
            "--app-pid",
            std::to_string(app_pid),
            "--app-path",
            "/opt/vamu/vamu",
            "--telemetry",
            telemetry,
            "--dsn",
            dsn_option,
            "--release",
            "1.2.3",
            "--machine-id",
            "machine-7"};
  }

  // Starts the application (held until the socket exists) and the monitor watching it.
  void start(const Options& options, std::map<std::string, std::string> env = {}) {
    if (options.settings) {
      fs::create_directories(data_root_ / "config");
      std::ofstream(data_root_ / "config" / "vamu_settings.json") << *options.settings;
    }
    pid_t app_pid = 0;
    if (options.start_app) {
      ChildOptions a =
          child_options({CRASHING_PROGRAM, socket_.string()}, {{"PATH", "/usr/bin:/bin"}});
      a.argv.insert(a.argv.end(), options.app_args.begin(), options.app_args.end());
      a.out = root_ / "app.out";
      a.err = root_ / "app.err";
      a.held = true;
      app_ = start_child(a);
      app_pid = app_->pid();
    }
    monitor_dsn_ = options.service_refuses ? refusing_dsn() : dsn();
    std::vector<std::string> argv =
        monitor_argv(options.app_pid.value_or(static_cast<std::uint32_t>(app_pid)),
                     options.telemetry, monitor_dsn_);
    if (options.tmpdir_bytes) {
      // unshare and sh each run the next program in the same process: the pid is the monitor's.
      argv.insert(argv.begin(), {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount -t tmpfs -o size=" + std::to_string(*options.tmpdir_bytes) +
                                     ",mode=0700 tmpfs \"$0\" && exec \"$@\"",
                                 tmpdir_.string()});
    }
    ChildOptions m =
        child_options(std::move(argv), env.empty() ? monitor_environment() : std::move(env));
    broken_stderr_ = options.broken_stderr || options.standard_streams_closed;
    m.standard_streams_closed = options.standard_streams_closed;
    if (broken_stderr_) {
      m.err = vamu::testing::BrokenPipe{};
    } else {
      m.err = root_ / "monitor.err";
    }
    m.descriptor_limit = options.descriptor_limit;
    m.inherited_descriptors = options.inherited_descriptors;
    m.data_limit = options.data_limit;
    monitor_ = start_child(m);
    if (app_) {
      ASSERT_TRUE(testing::wait_for_path(socket_, 20s)) << monitor_stderr();
      if (options.tmpdir_bytes) see_private_tmpdir();
      if (options.release_app) app_->release();
    }
  }

  // Once the monitor serves (its tmpfs is mounted by then): holds the monitor's temporary
  // directory open, so that it outlives the monitor's mount namespace, and names it through
  // that descriptor from now on.
  void see_private_tmpdir() {
    const fs::path seen =
        fs::path("/proc/" + std::to_string(monitor_->pid()) + "/root") / tmpdir_.relative_path();
    tmpdir_fd_ = UniqueFd(::open(seen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(tmpdir_fd_.valid()) << seen << ": " << std::strerror(errno);
    monitor_tmpdir_ = tmpdir_;
    tmpdir_ = "/proc/self/fd/" + std::to_string(tmpdir_fd_.get());
  }

  // A path under tmpdir_ as the monitor names it.
  std::string as_monitor_sees(const fs::path& path) const {
    if (monitor_tmpdir_.empty()) return path.string();
    return (monitor_tmpdir_ / path.lexically_relative(tmpdir_)).string();
  }

  // Fills the monitor's temporary directory (a tmpfs, see Options) with a file of its own until
  // no more than `pages_left` pages of 4 KiB are free.
  void fill_tmpdir(std::size_t pages_left) {
    const fs::path filler = tmpdir_ / "filler";
    {
      std::ofstream out(filler, std::ios::binary);
      const std::string page(4096, 'f');
      while (out.write(page.data(), page.size())) {
      }
    }
    const auto size = fs::file_size(filler) / 4096 * 4096;
    ASSERT_GE(size, pages_left * 4096);
    fs::resize_file(filler, size - pages_left * 4096);
  }

  // Waits for the application and the monitor to end, then for the windows.
  void finish() {
    if (app_) {
      app_status_ = status_within(*app_, kProcessTimeout);
      ASSERT_TRUE(app_status_) << "the application did not end";
    }
    monitor_status_ = status_within(*monitor_, kProcessTimeout);
    ASSERT_TRUE(monitor_status_) << "the monitor did not end\n" << monitor_stderr();
    windows_ = testing::reap_adopted(managed(), 30s);
    EXPECT_EQ(windows_.killed, 0) << "a window did not end on its own";
    // Standard error that nobody reads, or none, cannot be compared with monitor.log.
    if (!broken_stderr_) expect_window_failures_logged();
  }

  std::string monitor_stderr() const { return read_file(root_ / "monitor.err"); }
  // See its definition below.
  std::map<std::string, std::string> pausing_at(std::map<std::string, std::string> env,
                                                const std::string& step, const fs::path& cue);
  // The application died by SIGSEGV and the monitor ended cleanly after writing one readable
  // dump, publishing it in a ready crash report and starting one window.
  void expect_crash_reported();
  // Whether the monitor ended with status 0; if not, how it ended and what it wrote.
  ::testing::AssertionResult monitor_exited_cleanly() const;

  // The monitor's own standard-error messages, prefix removed, in order.
  std::vector<std::string> monitor_messages() const {
    std::vector<std::string> out;
    for (const auto& line : lines_of(monitor_stderr())) {
      if (line.rfind(kMonitorPrefix, 0) == 0) {
        std::string message = line.substr(std::strlen(kMonitorPrefix));
        if (!from_window(message)) out.push_back(std::move(message));
      }
    }
    return out;
  }

  static bool from_window(const std::string& message) {
    return message.rfind(kWindowCouldNotOpen, 0) == 0;
  }

  // Lines the window processes wrote: their failure to open a window.
  std::vector<std::string> window_error_lines() const {
    std::vector<std::string> out;
    for (const auto& line : lines_of(monitor_stderr())) {
      if (line.rfind("Error: ", 0) == 0) out.push_back(line);
    }
    return out;
  }

  // monitor.log's messages from the monitor.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    for (auto& message : testing::logged_messages(data_root_ / "crashes" / "monitor.log")) {
      if (!from_window(message)) out.push_back(std::move(message));
    }
    return out;
  }

  // Each window that could not open logged it in monitor.log and on standard error, with its
  // error and the report it left (the monitor's helpers above leave these lines out). Call
  // once the windows have ended.
  void expect_window_failures_logged() const {
    std::multiset<std::string> want;
    for (const auto& line : window_error_lines()) {
      for (const std::string mode : {"crash", "panic"}) {
        if (fs::exists(context_path(mode))) {
          want.insert(kWindowCouldNotOpen + line.substr(std::strlen("Error: ")) +
                      "; the report stays in " + as_monitor_sees(context_path(mode)));
          break;
        }
      }
    }
    std::multiset<std::string> logged, printed;
    for (const auto& message : testing::logged_messages(data_root_ / "crashes" / "monitor.log")) {
      if (from_window(message)) logged.insert(message);
    }
    for (const auto& line : lines_of(monitor_stderr())) {
      if (line.rfind(kMonitorPrefix, 0) == 0 &&
          from_window(line.substr(std::strlen(kMonitorPrefix)))) {
        printed.insert(line.substr(std::strlen(kMonitorPrefix)));
      }
    }
    // Without a crashes directory the line reaches standard error only.
    const bool log_file = fs::is_directory(data_root_ / "crashes");
    EXPECT_EQ(logged, log_file ? want : std::multiset<std::string>{}) << monitor_stderr();
    EXPECT_EQ(printed, want) << monitor_stderr();
  }

  fs::path context_path(const std::string& mode_name) const {
    return tmpdir_ / "vamu-crash-reporter" /
           (mode_name + "-" + std::to_string(monitor_->pid()) + ".json");
  }

  std::vector<fs::path> context_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmpdir_ / "vamu-crash-reporter", ec)) {
      out.push_back(e.path());
    }
    return out;
  }

  CrashContext read_context(const std::string& mode_name) const {
    auto context = read_crash_context(context_path(mode_name));
    EXPECT_TRUE(context) << context_path(mode_name) << ": "
                         << (context ? "" : context.error().joined());
    return context ? *context : CrashContext{};
  }

  std::vector<fs::path> dumps() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_root_ / "crashes", ec)) {
      if (e.path().extension() == ".dmp") out.push_back(e.path());
    }
    return out;
  }

  std::vector<Received> received() const {
    std::vector<Received> out;
    for (const auto& line : lines_of(read_file(root_ / "received" / "reports.jsonl"))) {
      out.push_back({json_string_field(line, "kind"), json_string_field(line, "event_id"),
                     json_string_field(line, "folder")});
    }
    return out;
  }

  std::string app_stdout() const { return read_file(root_ / "app.out"); }

  // Waits until the application has written `text` (or for `timeout`); returns the moment.
  std::chrono::steady_clock::time_point wait_for_app_output(const std::string& text,
                                                            std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (app_stdout() != text && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    return std::chrono::steady_clock::now();
  }

  // What every report of this monitor carries from its command line.
  void expect_options_copied(const CrashContext& c) const {
    EXPECT_EQ(c.app_pid, std::optional<std::uint32_t>(static_cast<std::uint32_t>(app_->pid())));
    EXPECT_EQ(c.app_path, "/opt/vamu/vamu");
    EXPECT_EQ(c.app_version, "1.2.3");
    EXPECT_EQ(c.machine_id, "machine-7");
    EXPECT_EQ(c.dsn, monitor_dsn_);
    EXPECT_EQ(c.release_channel, std::nullopt);
  }

  const vamu::testing::TempDir tmp_;
  fs::path root_, data_root_, tmpdir_, socket_;
  std::string port_, monitor_dsn_;
  int refusing_fd_ = -1;
  bool broken_stderr_ = false;
  bool test_build_ = false;  // the monitor is the test build (pausing_at)
  fs::path monitor_tmpdir_;  // the monitor's name for tmpdir_ when that is a private tmpfs
  UniqueFd tmpdir_fd_;       // the monitor's private temporary directory (Options::tmpdir_bytes)
  std::unique_ptr<ChildProcess> receiver_, app_, monitor_;
  std::optional<int> app_status_, monitor_status_;
  testing::AdoptedOutcome windows_;
};

bool died_by(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}
bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}
// Died by `sig`, or for 0 exited with status 0.
bool ended_by(const std::optional<int>& status, int sig) {
  return sig == 0 ? exited_with(status, 0) : died_by(status, sig);
}
// Whether process `pid` has a thread of that (kernel-side) name.
bool has_thread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (read_file(task.path() / "comm") == name + "\n") return true;
  }
  return false;
}

std::string describe(const std::optional<int>& status) {
  return status ? vamu::testing::describe_status(*status) : "still running";
}

::testing::AssertionResult MonitorEndToEnd::monitor_exited_cleanly() const {
  if (exited_with(monitor_status_, 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(monitor_status_) << monitor_stderr();
}

// The dump is a minidump that a reader we did not write opens, with the crash's signal.
void expect_readable_dump(const fs::path& dump, const char* signal_name) {
  ASSERT_EQ(read_file(dump).substr(0, 4), "MDMP");
  const fs::path root = dump.parent_path().parent_path().parent_path();
  const fs::path out = root / "lldb.out";
  ChildOptions o =
      child_options({VAMU_LLDB, "--batch", "-o", "thread list", "--core", dump.string()},
                    {{"PATH", "/usr/bin:/bin"},
                     {"HOME", (root / "home").string()},
                     {"PYTHONPATH", VAMU_LLDB_PYTHONPATH}});
  o.out = out;
  o.err = out;
  auto lldb = start_child(o);
  const auto status = status_within(*lldb, 60s);
  const std::string text = read_file(out);
  ASSERT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << text;
  EXPECT_NE(text.find("thread #1"), std::string::npos) << text;
  EXPECT_NE(text.find(signal_name), std::string::npos) << text;
}

void MonitorEndToEnd::expect_crash_reported() {
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u) << monitor_stderr();
  expect_readable_dump(files[0], "SIGSEGV");
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Ready) << monitor_stderr();
  EXPECT_EQ(c.dump_path, files[0].string());
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

TEST_F(MonitorEndToEnd, NativeCrashIsDumpedAndShownInTheWindow) {
  start(app({"null"}));
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}-\d{6}\.dmp)")));
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expect_readable_dump(files[0], "SIGSEGV");

  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.mode, CrashMode::Crash);
  EXPECT_EQ(c.state, CrashState::Ready);
  EXPECT_EQ(c.message, "Vamu closed unexpectedly.");
  EXPECT_EQ(c.dump_path, files[0].string());
  EXPECT_EQ(c.failure_reason, std::nullopt);
  EXPECT_EQ(c.event_id, std::nullopt);
  EXPECT_TRUE(c.telemetry_enabled);
  expect_options_copied(c);
  EXPECT_EQ(context_files(), std::vector<fs::path>{context_path("crash")});

  // One window, started while the dump was being collected; it could not open here.
  EXPECT_EQ(windows_.statuses.size(), 1u);
  EXPECT_EQ(window_error_lines().size(), 1u) << monitor_stderr();
  EXPECT_TRUE(received().empty()) << "the window, not the monitor, sends a crash";
  EXPECT_TRUE(log_messages().empty());
  EXPECT_FALSE(fs::exists(socket_));
}

// A thousand threads whose stacks lie back to back in one mapping without guard pages, and a
// monitor whose memory for data is limited to a fraction of what those stacks hold: the dump
// is written whole and the report published ready.
TEST_F(MonitorEndToEnd, StacksWithoutGuardPagesAreDumpedUnderAMemoryLimit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory, which no data limit admits";
#endif
  Options o = app({"packed-stacks"});
  o.data_limit = 160 * 1024 * 1024;  // the stacks alone hold 250 MiB
  start(o);
  finish();
  expect_crash_reported();
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u);
  const std::string dump = read_file(files[0]);
  ASSERT_GE(dump.size(), 32u);
  std::uint32_t streams = 0, directory = 0, threads = 0;
  std::memcpy(&streams, dump.data() + 8, 4);
  std::memcpy(&directory, dump.data() + 12, 4);
  ASSERT_GE(dump.size(), directory + 12ull * streams);
  std::uint32_t type = 0, rva = 0;
  std::memcpy(&type, dump.data() + directory, 4);
  std::memcpy(&rva, dump.data() + directory + 8, 4);
  ASSERT_EQ(type, 3u) << "the thread list comes first";
  ASSERT_GE(dump.size(), rva + 4ull);
  std::memcpy(&threads, dump.data() + rva, 4);
  EXPECT_EQ(threads, 1001u);
}

// CPU time (user and system) that process `pid` has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  if (!stat) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds((stat->user_ticks + stat->system_ticks) * 1000 /
                                   static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
}

bool wait_for_text(const fs::path& file, const std::string& text, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_file(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class OutOfDescriptors : public MonitorEndToEnd, public ::testing::WithParamInterface<rlim_t> {};

// The application is connected; then the monitor's descriptors run short (its limit lowered,
// 60 more connections of the same user held open). It must neither spin on accept nor fail
// the application's crash request for want of a descriptor.
TEST_P(OutOfDescriptors, NeitherSpinsNorLosesTheCrash) {
  const fs::path cue = root_ / "crash-now";
  start(app({"null", "--ping", "--wait-for", cue.string()}));
  ASSERT_TRUE(wait_for_text(root_ / "app.out", "pong\n", 20s)) << monitor_stderr();
  const rlimit limit{GetParam(), GetParam()};
  ASSERT_EQ(::prlimit(monitor_->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<vamu::UniqueFd> held;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
  // A connect fails at once (EAGAIN) while the backlog is full: tried again until the monitor
  // makes room, for 3 s in all.
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  while (held.size() < 60 && std::chrono::steady_clock::now() < give_up) {
    vamu::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd.valid());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      held.push_back(std::move(fd));
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  // At least the backlog's worth; how many more depends on how fast the monitor accepts.
  EXPECT_GE(held.size(), 10u);
  std::this_thread::sleep_for(300ms);  // the monitor takes what it can
  const auto before = cpu_time(monitor_->pid());
  std::this_thread::sleep_for(1s);
  const auto used = cpu_time(monitor_->pid()) - before;
  EXPECT_LT(used, 300ms) << "the monitor spins while it cannot accept";

  std::ofstream(cue) << "";
  finish();
  held.clear();
  expect_crash_reported();
  // Accepting that ran out of descriptors is said once, however often it failed.
  const std::vector<std::string> want =
      GetParam() == 40 ? std::vector<std::string>{kAcceptFailed} : std::vector<std::string>{};
  EXPECT_EQ(log_messages(), want) << monitor_stderr();
  EXPECT_EQ(monitor_messages(), want);
}

// 64: the connections would take every descriptor; 40: accepting runs out of descriptors.
INSTANTIATE_TEST_SUITE_P(Limits, OutOfDescriptors, ::testing::Values(64, 40), [](const auto& info) {
  return info.param == 64 ? "ConnectionsTakeEveryDescriptor" : "AcceptRunsOutOfDescriptors";
});

struct FewDescriptorsCase {
  const char* name;
  rlimit limit;
  int inherited;  // descriptors the application leaves open for the monitor
};

void PrintTo(const FewDescriptorsCase& c, std::ostream* os) { *os << c.name; }

class FewDescriptors : public MonitorEndToEnd,
                       public ::testing::WithParamInterface<FewDescriptorsCase> {};

// The monitor starts with little room for descriptors: the crash is still accepted, dumped
// and acknowledged, and nothing goes wrong enough to be logged.
TEST_P(FewDescriptors, TheCrashIsStillAcceptedAndDumped) {
  const FewDescriptorsCase& f = GetParam();
  const fs::path cue = root_ / "crash-now";
  Options o = app({"null", "--ping", "--wait-for", cue.string()});
  o.descriptor_limit = f.limit;
  o.inherited_descriptors = f.inherited;
  start(o);
  ASSERT_TRUE(wait_for_text(root_ / "app.out", "pong\n", 20s)) << monitor_stderr();
  rlimit running{};
  ASSERT_EQ(::prlimit(monitor_->pid(), RLIMIT_NOFILE, nullptr, &running), 0);
  EXPECT_EQ(running.rlim_cur, f.limit.rlim_max) << "the soft limit is raised to the hard one";
  std::size_t open_fds = 0;
  for ([[maybe_unused]] const auto& fd :
       fs::directory_iterator("/proc/" + std::to_string(monitor_->pid()) + "/fd")) {
    ++open_fds;
  }
  // Its own: standard streams, socket, readiness set, connection, reserve, no more.
  EXPECT_LE(open_fds, 32u) << "inherited descriptors are still open";
  std::ofstream(cue) << "";
  finish();
  expect_crash_reported();
  EXPECT_TRUE(log_messages().empty()) << monitor_stderr();
}

INSTANTIATE_TEST_SUITE_P(Limits, FewDescriptors,
                         ::testing::Values(FewDescriptorsCase{"HardLimitOfTwenty", {20, 20}, 0},
                                           // Two left for the report once its dump is written.
                                           FewDescriptorsCase{"HardLimitOfEight", {8, 8}, 0},
                                           FewDescriptorsCase{"SoftLimitOfTwenty", {20, 4096}, 0},
                                           FewDescriptorsCase{
                                               "ThousandInheritedDescriptors", {1024, 1024}, 1005}),
                         vamu::testing::RowName());

struct HangUpCase {
  const char* name;
  bool while_dumping;  // else while idle, the application connected and waiting
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class HangUp : public MonitorEndToEnd, public ::testing::WithParamInterface<HangUpCase> {};

// The terminal of the application's process group closes: the monitor hears SIGHUP and goes
// on, and the report is made as if nothing had happened.
TEST_P(HangUp, TheMonitorGoesOnAndTheCrashIsReported) {
  const fs::path cue = root_ / "go-on";
  if (GetParam().while_dumping) {
    // Large enough that the dump takes a while.
    start(app({"null", "--threads", "2500"}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (dumps().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(dumps().empty()) << monitor_stderr();
  } else {
    start(app({"null", "--ping", "--wait-for", cue.string(), "--ping"}));
    ASSERT_TRUE(wait_for_text(root_ / "app.out", "pong\n", 20s)) << monitor_stderr();
  }
  ASSERT_EQ(::kill(monitor_->pid(), SIGHUP), 0);
  std::ofstream(cue) << "";
  finish();
  if (!GetParam().while_dumping) {
    EXPECT_EQ(app_stdout(), "pong\npong\n") << "served after the hang-up";
  }
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_FALSE(fs::exists(socket_));
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u) << monitor_stderr();
  EXPECT_GT(fs::file_size(files[0]), 0u);
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Ready) << monitor_stderr();
  EXPECT_EQ(c.dump_path, files[0].string());
  EXPECT_TRUE(log_messages().empty()) << monitor_stderr();
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, HangUp,
                         ::testing::Values(HangUpCase{"WhileIdle", false},
                                           HangUpCase{"WhileDumping", true}),
                         vamu::testing::RowName());

struct BrokenStderrCase {
  const char* name;
  std::vector<std::string> app_args;
  bool crashes_is_a_file;  // no dump file, no monitor.log
  const char* mode_name;
  CrashState state;
  int app_signal;  // the signal the application dies by; 0: it exits with status 0
  std::vector<std::string> log_messages;
  bool envelope;  // the monitor sent a dump-less event
};

void PrintTo(const BrokenStderrCase& c, std::ostream* os) { *os << c.name; }

class BrokenStandardError : public MonitorEndToEnd,
                            public ::testing::WithParamInterface<BrokenStderrCase> {};

// The monitor's standard error (and so its window's) is a pipe whose reader has gone: every
// line there fails, and nothing else changes. The report reaches its final state, the
// application its acknowledgement, monitor.log its lines, the service its event.
TEST_P(BrokenStandardError, ChangesNothingElse) {
  const BrokenStderrCase& b = GetParam();
  if (b.crashes_is_a_file) {
    std::ofstream(data_root_ / "crashes") << "a file where the directory belongs";
  }
  Options o = app(b.app_args);
  o.broken_stderr = true;
  start(o);
  finish();
  EXPECT_TRUE(ended_by(app_status_, b.app_signal)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_FALSE(fs::exists(socket_));
  const CrashContext c = read_context(b.mode_name);
  EXPECT_EQ(c.state, b.state);
  EXPECT_EQ(log_messages(), b.log_messages);
  EXPECT_EQ(received().size(), b.envelope ? 1u : 0u);
  EXPECT_EQ(c.event_id.has_value(), b.envelope);
  // The window could not open here, and said so where it could.
  ASSERT_EQ(windows_.statuses.size(), 1u);
  EXPECT_TRUE(exited_with(windows_.statuses[0], 1))
      << vamu::testing::describe_status(windows_.statuses[0]);
  std::vector<std::string> window_lines;
  for (auto& message : testing::logged_messages(data_root_ / "crashes" / "monitor.log")) {
    if (from_window(message)) window_lines.push_back(std::move(message));
  }
  std::vector<std::string> want_window_lines;
  if (!b.crashes_is_a_file) {
    want_window_lines.push_back(
        std::string(kWindowCouldNotOpen) +
        "failed to open the window: no display available (set DISPLAY or WAYLAND_DISPLAY); "
        "the report stays in " +
        context_path(b.mode_name).string());
  }
  EXPECT_EQ(window_lines, want_window_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, BrokenStandardError,
    ::testing::Values(
        BrokenStderrCase{
            "NativeCrash", {"null"}, false, "crash", CrashState::Ready, SIGSEGV, {}, false},
        BrokenStderrCase{"PanicThenDisconnect",
                         {"exit", "--acked", R"(1:{"message":"boom"})"},
                         false,
                         "panic",
                         CrashState::Failed,
                         0,
                         {kDisconnected},
                         true},
        BrokenStderrCase{"DumpFileCannotBeCreated",
                         {"null"},
                         true,
                         "crash",
                         CrashState::Failed,
                         SIGSEGV,
                         {},
                         false}),
    vamu::testing::RowName());

class HostileSettingsFile : public MonitorEndToEnd, public ::testing::WithParamInterface<bool> {};

// The settings file is a FIFO or a link to an endless device: it gives no answer at once, and
// the crash is dumped and shown as usual (it used to block or exhaust the monitor).
TEST_P(HostileSettingsFile, GivesNoAnswerAndTheCrashIsDumped) {
  const fs::path settings = data_root_ / "config" / "vamu_settings.json";
  fs::create_directories(settings.parent_path());
  if (GetParam()) {
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  } else {
    fs::create_symlink("/dev/zero", settings);
  }
  Options o = app({"null"});
  o.telemetry = "false";
  start(o);
  finish();
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  ASSERT_EQ(dumps().size(), 1u) << monitor_stderr();
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Ready);
  EXPECT_FALSE(c.telemetry_enabled) << "no answer: the --telemetry value";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSettingsFile, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Fifo" : "DevZero"; });

class StopSignal : public MonitorEndToEnd, public ::testing::WithParamInterface<int> {};

// Stopped while a panic report is being collected: the report is published as failed with
// the reason, the socket file removed, and the monitor ends normally.
TEST_P(StopSignal, WhileCollectingFailsTheReportAndRemovesTheSocket) {
  start(app({"hang", "--acked", R"(1:{"message":"boom"})"}));
  ASSERT_TRUE(wait_for_text(root_ / "app.out", "reply 1 0\n", 20s)) << monitor_stderr();
  ASSERT_EQ(read_context("panic").state, CrashState::Collecting);
  ASSERT_EQ(::kill(monitor_->pid(), GetParam()), 0);
  monitor_status_ = status_within(*monitor_, kProcessTimeout);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_FALSE(fs::exists(socket_));
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, "the monitor was stopped before the minidump completed");
  EXPECT_EQ(c.message, "boom");
  EXPECT_EQ(log_messages(),
            std::vector<std::string>{"the monitor was stopped before the minidump completed"});
  app_.reset();
  windows_ = testing::reap_adopted(managed(), 30s);
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// Whether some thread of `pid` still runs (not ended, nor a zombie left for its collector).
bool any_thread_alive(pid_t pid) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string name = task.path().filename();
    if (thread_alive(pid, static_cast<pid_t>(std::stol(name)))) return true;
  }
  return false;
}

// Waits (10 s at most) until every thread of a killed process has ended.
bool wait_until_dead(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (any_thread_alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether `sig` waits for delivery to process `pid` or to one of its threads.
bool signal_pending(pid_t pid, int sig) {
  const std::uint64_t bit = std::uint64_t{1} << (sig - 1);
  const auto pending = [bit](pid_t p, const std::string& field) {
    const auto mask = read_proc_status_field(p, field);
    return mask && (std::stoull(*mask, nullptr, 16) & bit) != 0;
  };
  if (pending(pid, "ShdPnd")) return true;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const auto mask = read_file(task.path() / "status");
    const auto at = mask.find("SigPnd:\t");
    if (at != std::string::npos && (std::stoull(mask.substr(at + 8, 16), nullptr, 16) & bit) != 0) {
      return true;
    }
  }
  return false;
}

// The monitor's environment with its dump set to pause at `step` (see testing/dump_pause.h):
// the file `cue` appears when the dump gets there, and removing it lets the dump go on. Only
// the test build of the monitor pauses, so the monitor started next is that build.
std::map<std::string, std::string> MonitorEndToEnd::pausing_at(
    std::map<std::string, std::string> env, const std::string& step, const fs::path& cue) {
  test_build_ = true;
  env["VAMU_TEST_DUMP_PAUSE"] = step + ":" + cue.string();
  return env;
}

struct PauseCueCase {
  const char* name;
  bool test_build;
  bool fifo;  // the cue's path is a FIFO; otherwise a link to a file that does not exist
};

void PrintTo(const PauseCueCase& c, std::ostream* os) { *os << c.name; }

class DumpPauseCue : public MonitorEndToEnd, public ::testing::WithParamInterface<PauseCueCase> {};

// The pause variable set, its cue path taken by a FIFO (an open for writing would block with
// the application stopped) or by a link (an open would create its target): the shipped
// program has no pause at all, and the test build's never opens what is already there. The
// crash is dumped at once either way.
TEST_P(DumpPauseCue, NeitherBlocksNorFollowsALink) {
  const fs::path cue = root_ / "cue";
  const fs::path target = root_ / "link-target";
  if (GetParam().fifo) {
    ASSERT_EQ(::mkfifo(cue.c_str(), 0600), 0);
  } else {
    fs::create_symlink(target, cue);
  }
  auto env = monitor_environment();
  env["VAMU_TEST_DUMP_PAUSE"] = "started:" + cue.string();
  test_build_ = GetParam().test_build;
  start(app({"null"}), env);
  finish();
  expect_crash_reported();
  EXPECT_TRUE(log_messages().empty()) << monitor_stderr();
  if (GetParam().fifo) {
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(cue)));
  } else {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(cue)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the link was followed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cues, DumpPauseCue,
                         ::testing::Values(PauseCueCase{"ShippedProgramFifo", false, true},
                                           PauseCueCase{"ShippedProgramLink", false, false},
                                           PauseCueCase{"TestBuildFifo", true, true},
                                           PauseCueCase{"TestBuildLink", true, false}),
                         vamu::testing::RowName());

// Stopped while a 2,500-thread application is being dumped: the dump is finished, the report
// is ready with it, the application released, and nothing is left half done.
TEST_F(MonitorEndToEnd, TerminationDuringALargeDumpFinishesTheDump) {
  const fs::path cue = root_ / "dump-paused";
  start(app({"null", "--threads", "2500"}), pausing_at(monitor_environment(), "threads-held", cue));
  ASSERT_TRUE(testing::wait_for_path(cue, 30s)) << monitor_stderr();
  ASSERT_EQ(::kill(monitor_->pid(), SIGTERM), 0);
  // Taken by the monitor while its dump is under way.
  const auto taken_by = std::chrono::steady_clock::now() + 10s;
  while (signal_pending(monitor_->pid(), SIGTERM) && std::chrono::steady_clock::now() < taken_by) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(signal_pending(monitor_->pid(), SIGTERM));
  fs::remove(cue);
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_FALSE(fs::exists(socket_));
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u) << monitor_stderr();
  EXPECT_EQ(read_file(files[0]).substr(0, 4), "MDMP");
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Ready) << "the dump in progress is finished\n" << monitor_stderr();
  EXPECT_EQ(c.dump_path, files[0].string());
  EXPECT_EQ(c.failure_reason, std::nullopt);
  EXPECT_TRUE(log_messages().empty()) << monitor_stderr();
}

struct DumpStepCase {
  const char* name;
  const char* step;  // as the monitor's pause names it
};

void PrintTo(const DumpStepCase& c, std::ostream* os) { *os << c.name; }

class KilledDuringItsDump : public MonitorEndToEnd,
                            public ::testing::WithParamInterface<DumpStepCase> {};

// A 2,000-thread application killed at a chosen step of its dump, and dead before the dump
// goes on: the report fails with the reason that it exited, and no dump is left. (It used to
// be taken for an exec, or give a ready dump without the threads that died.)
TEST_P(KilledDuringItsDump, FailsTheReportAsExitedAndLeavesNoDump) {
  const fs::path cue = root_ / "dump-paused";
  start(app({"null", "--threads", "2000"}),
        pausing_at(monitor_environment(), GetParam().step, cue));
  ASSERT_TRUE(testing::wait_for_path(cue, 30s)) << monitor_stderr();
  ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
  ASSERT_TRUE(wait_until_dead(app_->pid()));
  fs::remove(cue);
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const std::string reason =
      "process " + std::to_string(app_->pid()) + " exited while it was being dumped";
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, reason);
  EXPECT_EQ(c.dump_path, std::nullopt);
  EXPECT_TRUE(dumps().empty()) << "the empty dump file is removed";
  EXPECT_EQ(log_messages(), std::vector<std::string>{"minidump creation failed: " + reason});
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledDuringItsDump,
    ::testing::Values(DumpStepCase{"CrashingThreadHeld", "crashing-thread-held"},
                      DumpStepCase{"ThreadsHeld", "threads-held"},
                      DumpStepCase{"CrashingThreadRead", "crashing-thread-read"},
                      DumpStepCase{"ThreadsRead", "threads-read"}),
    vamu::testing::RowName());

// The application sends a shutdown-timeout record and then crashes; its dump is still under
// way when the 10 s deadline passes. The deadline's kill waits for the dump: the report is
// ready with the whole dump, and the application is killed after it.
TEST_F(MonitorEndToEnd, ShutdownDeadlineDuringADumpWaitsForIt) {
  const fs::path cue = root_ / "dump-paused";
  start(app({"null", "--threads", "200", "--acked", R"(2:{"location":"saving the workspace"})"}),
        pausing_at(monitor_environment(), "threads-held", cue));
  const auto replied = wait_for_app_output("reply 2 0\n", 20s);
  ASSERT_EQ(app_stdout(), "reply 2 0\n");
  ASSERT_TRUE(testing::wait_for_path(cue, 30s)) << monitor_stderr();
  // The deadline started before the reply; it has passed, with room, by then.
  std::this_thread::sleep_until(replied + 11500ms);
  EXPECT_TRUE(any_thread_alive(app_->pid())) << "killed in the middle of its dump";
  fs::remove(cue);
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u) << monitor_stderr();
  expect_readable_dump(files[0], "SIGSEGV");
  const CrashContext c = read_context("shutdown-timeout");
  EXPECT_EQ(c.state, CrashState::Ready) << monitor_stderr();
  EXPECT_EQ(c.failure_reason, std::nullopt);
  EXPECT_EQ(c.dump_path, files[0].string());
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "minidump");
  EXPECT_TRUE(log_messages().empty()) << monitor_stderr();
}

// The same, with a dump that does not end (held as by a read that the stopped application
// itself would have to serve): the kill waits a few seconds past the deadline, then kills the
// application anyway and says so. The report then fails as a dump of a process that exited.
TEST_F(MonitorEndToEnd, ShutdownDeadlineDuringADumpThatDoesNotEndKillsAnyway) {
  const fs::path cue = root_ / "dump-paused";
  start(app({"null", "--acked", R"(2:{"location":"saving the workspace"})"}),
        pausing_at(monitor_environment(), "threads-held", cue));
  wait_for_app_output("reply 2 0\n", 20s);
  ASSERT_EQ(app_stdout(), "reply 2 0\n");
  ASSERT_TRUE(testing::wait_for_path(cue, 30s)) << monitor_stderr();
  // The cue stays: only the deadline and its grace can end the wait (the pause itself gives
  // up after a minute).
  ASSERT_TRUE(wait_for_text(root_ / "monitor.err", "anyway\n", kProcessTimeout))
      << monitor_stderr();
  // Its end reaches this test, its parent, only once the monitor has let it go.
  ASSERT_TRUE(wait_until_dead(app_->pid()));
  fs::remove(cue);
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const std::string pid = std::to_string(app_->pid());
  const std::string reason = "process " + pid + " exited while it was being dumped";
  const CrashContext c = read_context("shutdown-timeout");
  EXPECT_EQ(c.mode, CrashMode::ShutdownTimeout);
  EXPECT_EQ(c.state, CrashState::Failed) << monitor_stderr();
  EXPECT_EQ(c.failure_reason, reason);
  EXPECT_EQ(c.location, "saving the workspace");
  EXPECT_TRUE(dumps().empty());
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"shutdown-timeout deadline: the dump in progress has not "
                                      "ended 8 s past the deadline; killing app (pid " +
                                          pid + ") anyway",
                                      "minidump creation failed: " + reason}));
  EXPECT_EQ(windows_.statuses.size(), 0u);
}

// When the application runs another program (exec) after its crash request, relative to the
// monitor's reading of the request.
enum class ExecMoment {
  AfterTheRequestWasNoted,  // the monitor noted the image, then the exec, then the stop
  BeforeTheRequestWasRead,  // the exec is over before the monitor even reads the request
};

const char* moment_name(ExecMoment m) {
  return m == ExecMoment::AfterTheRequestWasNoted ? "AfterTheRequestWasNoted"
                                                  : "BeforeTheRequestWasRead";
}
void PrintTo(ExecMoment m, std::ostream* os) { *os << moment_name(m); }

class ExecAfterTheCrashRequest : public MonitorEndToEnd,
                                 public ::testing::WithParamInterface<ExecMoment> {};

// Whatever the moment, the dump fails with the exec reason: never a dump of the new program
// with the old program's registers.
TEST_P(ExecAfterTheCrashRequest, FailsTheDumpWithTheExecReason) {
  const fs::path cue = root_ / "exec-now";
  const fs::path paused = root_ / "dump-paused";
  if (GetParam() == ExecMoment::AfterTheRequestWasNoted) {
    start(app({"exec-after-crash", "--exec-when", cue.string()}),
          pausing_at(monitor_environment(), "started", paused));
    ASSERT_TRUE(testing::wait_for_path(paused, 30s)) << monitor_stderr();
  } else {
    start(app({"exec-after-crash", "--ping", "--wait-for", cue.string()}));
    ASSERT_TRUE(wait_for_text(root_ / "app.out", "pong\n", 20s)) << monitor_stderr();
    ASSERT_EQ(::kill(monitor_->pid(), SIGSTOP), 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (read_proc_stat(monitor_->pid())->state != 'T' &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(read_proc_stat(monitor_->pid())->state, 'T');
  }
  std::ofstream(cue).close();
  // The application runs "crashing_program - hang" now.
  constexpr char kNewCmdline[] = "crashing_program\0-\0hang";  // NUL after each argument
  const std::string new_cmdline(kNewCmdline, sizeof kNewCmdline);
  const fs::path cmdline = "/proc/" + std::to_string(app_->pid()) + "/cmdline";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (read_file(cmdline) != new_cmdline && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(read_file(cmdline), new_cmdline);
  if (GetParam() == ExecMoment::AfterTheRequestWasNoted) {
    fs::remove(paused);
  } else {
    ASSERT_EQ(::kill(monitor_->pid(), SIGCONT), 0);
  }
  monitor_status_ = status_within(*monitor_, kProcessTimeout);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_TRUE(app_->running()) << "the new program runs on";
  ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
  app_status_ = status_within(*app_, kProcessTimeout);
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  windows_ = testing::reap_adopted(managed(), 30s);

  const std::string reason = "process " + std::to_string(app_->pid()) +
                             " started another program (exec) after its crash request";
  const CrashContext c = read_context("crash");
  EXPECT_EQ(c.state, CrashState::Failed) << monitor_stderr();
  EXPECT_EQ(c.failure_reason, reason);
  EXPECT_TRUE(dumps().empty());
  EXPECT_EQ(log_messages(), std::vector<std::string>{"minidump creation failed: " + reason});
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, ExecAfterTheCrashRequest,
                         ::testing::Values(ExecMoment::AfterTheRequestWasNoted,
                                           ExecMoment::BeforeTheRequestWasRead),
                         [](const auto& info) { return std::string(moment_name(info.param)); });

TEST_F(MonitorEndToEnd, PanicThenCrashIsAPanicReportWithItsDump) {
  start(app({"null", "--acked",
             R"(1:{"message":"index out of bounds: 7","location":"src/lib.rs:10:5",)"
             R"("backtrace":"0: vamu::run","operation":{"command":"import"}})"}));
  finish();
  EXPECT_EQ(app_stdout(), "reply 1 0\n");
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u);
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.mode, CrashMode::Panic);
  EXPECT_EQ(c.state, CrashState::Ready);
  EXPECT_EQ(c.message, "index out of bounds: 7");
  EXPECT_EQ(c.location, "src/lib.rs:10:5");
  EXPECT_EQ(c.backtrace, "0: vamu::run");
  EXPECT_EQ(c.operation, (OperationInfo{"import", std::nullopt, std::nullopt}));
  EXPECT_EQ(c.dump_path, files[0].string());
  expect_options_copied(c);
  EXPECT_EQ(context_files(), std::vector<fs::path>{context_path("panic")});
  EXPECT_EQ(windows_.statuses.size(), 1u);
  EXPECT_EQ(window_error_lines().size(), 1u) << monitor_stderr();
  EXPECT_TRUE(received().empty());
}

// A data root whose path is some 1,500 bytes long, so that a dump's path (and a reason that
// names it) makes a report a page longer.
fs::path long_data_root(const fs::path& under) {
  fs::path dir = under;
  for (int i = 0; i < 6; ++i) dir /= std::string(250, static_cast<char>('a' + i));
  return dir;
}

// A panic record with a backtrace of about 2,400 bytes: its report fits in one page.
std::string record_with_backtrace(const std::string& message, const std::string& location) {
  std::string backtrace;
  for (int i = 0; backtrace.size() < 2400; ++i) {
    backtrace += std::to_string(i) + ": vamu::workspace::save_all_documents\\n";
  }
  return R"({"message":")" + message + R"(","location":")" + location + R"(","backtrace":")" +
         backtrace + R"("})";
}

// The temporary directory fills up while a panic is collecting: the report's final version,
// a page longer than the collecting one (the long path of its dump), still lands in place,
// in the room the collecting version has held since it was written.
TEST_F(MonitorEndToEnd, ReportLongerThanItsCollectingVersionFitsOnADiskFilledMeanwhile) {
  data_root_ = long_data_root(root_ / "data");
  fs::create_directories(data_root_);
  const fs::path record = root_ / "record.json";
  std::ofstream(record) << record_with_backtrace("index out of bounds: 7", "src/lib.rs:10:5");
  const fs::path cue = root_ / "crash-now";
  Options o = app({"null", "--acked", "1:@" + record.string(), "--wait-for", cue.string()});
  o.tmpdir_bytes = 64 * 1024;
  start(o);
  ASSERT_TRUE(wait_for_text(root_ / "app.out", "reply 1 0\n", 20s)) << monitor_stderr();
  const CrashContext collecting = read_context("panic");
  EXPECT_EQ(collecting.state, CrashState::Collecting);
  ASSERT_LE(fs::file_size(context_path("panic")), 4096u) << "the collecting version takes a page";
  fill_tmpdir(0);
  std::ofstream(cue).close();
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u) << monitor_stderr();
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.state, CrashState::Ready) << monitor_stderr();
  EXPECT_EQ(c.dump_path, files[0].string());
  EXPECT_EQ(c.backtrace, collecting.backtrace);
  EXPECT_GT(fs::file_size(context_path("panic")), 4096u) << "the final version takes two";
  EXPECT_TRUE(log_messages().empty()) << monitor_stderr();
}

// A shutdown-timeout record, then a crash whose dump file cannot be created: that failed
// report, whose reason names the long path of the dump file, does not fit in the page left in
// the temporary directory, and the server then drops the connection. The report published
// then, shorter by its reason, is still the shutdown timeout's (with the event sent for it),
// not a crash's with a window.
TEST_F(MonitorEndToEnd, ReportRepublishedAtTheDisconnectKeepsItsRecord) {
  data_root_ = long_data_root(root_ / "data");
  fs::create_directories(data_root_);
  std::ofstream(data_root_ / "crashes") << "a file where the directory should be";
  const fs::path record = root_ / "record.json";
  std::ofstream(record) << record_with_backtrace("shutdown hung", "saving the workspace");
  const fs::path cue = root_ / "crash-now";
  Options o = app({"null", "--acked", "2:@" + record.string(), "--wait-for", cue.string()});
  o.tmpdir_bytes = 64 * 1024;
  start(o);
  ASSERT_TRUE(wait_for_text(root_ / "app.out", "reply 2 0\n", 20s)) << monitor_stderr();
  fill_tmpdir(1);
  std::ofstream(cue).close();
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_NE(monitor_stderr().find("failed to write crash context: "), std::string::npos)
      << "the first publication did not fail\n"
      << monitor_stderr();
  EXPECT_FALSE(fs::exists(context_path("crash")));
  const CrashContext c = read_context("shutdown-timeout");
  EXPECT_EQ(c.mode, CrashMode::ShutdownTimeout);
  EXPECT_EQ(c.message, "shutdown hung");
  EXPECT_EQ(c.location, "saving the workspace");
  EXPECT_TRUE(c.backtrace && c.backtrace->size() >= 2000u);
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, kDisconnected);
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "envelope");
  EXPECT_EQ(c.event_id, got[0].event_id);
  EXPECT_EQ(windows_.statuses.size(), 0u);
}

struct TelemetryCase {
  const char* name;
  const char* flag;  // --telemetry
  std::optional<std::string> settings;
  bool enabled;        // what the report records and obeys
  bool plain = false;  // the record sent as a plain (unacknowledged) message
};

void PrintTo(const TelemetryCase& c, std::ostream* os) { *os << c.name; }

class PanicThenDisconnect : public MonitorEndToEnd,
                            public ::testing::WithParamInterface<TelemetryCase> {};

// A plain kind 1 is a panic report like an acknowledged one: collecting with its window,
// then failed when the application leaves, with its dump-less event.
TEST_P(PanicThenDisconnect, FailsTheReportAndSendsTheEventWhenTelemetryIsOn) {
  const TelemetryCase& t = GetParam();
  Options o = app({"exit", t.plain ? "--message" : "--acked",
                   R"(1:{"message":"boom","location":"src/a.rs:1:1"})"});
  o.telemetry = t.flag;
  o.settings = t.settings;
  start(o);
  finish();
  EXPECT_EQ(app_stdout(), t.plain ? "" : "reply 1 0\n") << "only an acknowledged one is answered";
  EXPECT_TRUE(exited_with(app_status_, 0)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.mode, CrashMode::Panic);
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, kDisconnected);
  EXPECT_EQ(c.message, "boom");
  EXPECT_EQ(c.location, "src/a.rs:1:1");
  EXPECT_EQ(c.dump_path, std::nullopt);
  expect_options_copied(c);
  EXPECT_EQ(c.telemetry_enabled, t.enabled);
  EXPECT_TRUE(dumps().empty());
  EXPECT_EQ(log_messages(), std::vector<std::string>{kDisconnected});
  EXPECT_EQ(monitor_messages(), std::vector<std::string>{kDisconnected});

  const auto got = received();
  if (t.enabled) {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, "envelope");
    ASSERT_TRUE(c.event_id.has_value());
    EXPECT_EQ(got[0].event_id, *c.event_id);
    EXPECT_NE(read_file(got[0].folder / "event.json").find(R"("report_type":"panic_no_dump")"),
              std::string::npos);
  } else {
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(c.event_id, std::nullopt);
  }
  // The collecting report of the panic started the one window.
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Telemetry, PanicThenDisconnect,
    ::testing::Values(TelemetryCase{"FlagOnNoSettings", "true", std::nullopt, true},
                      TelemetryCase{"FlagOffNoSettings", "false", std::nullopt, false},
                      TelemetryCase{"SettingsOffOverrideFlag", "true",
                                    R"({"general":{"telemetry_enabled":false}})", false},
                      TelemetryCase{"SettingsOnOverrideFlag", "false",
                                    R"({"general":{"telemetry_enabled":true}})", true},
                      TelemetryCase{"SettingsWithoutTheKeyMeanOn", "false", R"({"general":{}})",
                                    true},
                      TelemetryCase{"BrokenSettingsLeaveTheFlag", "false", "{broken", false},
                      TelemetryCase{"PlainRecord", "true", std::nullopt, true, true}),
    vamu::testing::RowName());

// The setting is read anew for each version of the report: on when the panic is accepted,
// off by the time the application leaves. The published report says off and nothing is sent.
TEST_F(MonitorEndToEnd, TelemetryTurnedOffWhileCollectingHoldsForThePublishedReport) {
  const fs::path cue = root_ / "leave-now";
  Options o = app({"exit", "--acked", R"(1:{"message":"boom"})", "--wait-for", cue.string()});
  o.telemetry = "true";
  o.settings = R"({"general":{"telemetry_enabled":true}})";
  start(o);
  ASSERT_TRUE(wait_for_text(root_ / "app.out", "reply 1 0\n", 20s)) << monitor_stderr();
  const CrashContext collecting = read_context("panic");
  ASSERT_EQ(collecting.state, CrashState::Collecting);
  EXPECT_TRUE(collecting.telemetry_enabled);

  std::ofstream(data_root_ / "config" / "vamu_settings.json")
      << R"({"general":{"telemetry_enabled":false}})";
  std::ofstream(cue) << "";
  finish();
  EXPECT_TRUE(exited_with(app_status_, 0)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, kDisconnected);
  EXPECT_FALSE(c.telemetry_enabled);
  EXPECT_EQ(c.event_id, std::nullopt);
  EXPECT_TRUE(received().empty()) << "sent although telemetry was turned off";
  EXPECT_EQ(log_messages(), std::vector<std::string>{kDisconnected});
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

TEST_F(MonitorEndToEnd, ShutdownTimeoutThenCrashIsUploadedWithoutWindowAndTheAppKilled) {
  start(app({"null", "--acked", R"(2:{"location":"saving the workspace"})"}));
  finish();
  EXPECT_EQ(app_stdout(), "reply 2 0\n");
  // Killed by the monitor after the upload, while waiting for the acknowledgement.
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u);
  const CrashContext c = read_context("shutdown-timeout");
  EXPECT_EQ(c.mode, CrashMode::ShutdownTimeout);
  EXPECT_EQ(c.state, CrashState::Ready);
  EXPECT_EQ(c.location, "saving the workspace");
  EXPECT_EQ(c.message, std::nullopt);
  EXPECT_EQ(c.dump_path, files[0].string());
  expect_options_copied(c);

  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "minidump");
  ASSERT_TRUE(c.event_id.has_value());
  EXPECT_EQ(got[0].event_id, *c.event_id);
  EXPECT_EQ(read_file(got[0].folder / "minidump.dmp"), read_file(files[0]));

  EXPECT_TRUE(windows_.statuses.empty()) << "a hung shutdown gets no window";
  EXPECT_TRUE(window_error_lines().empty()) << monitor_stderr();
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(MonitorEndToEnd, ShutdownTimeoutAloneKillsTheAppAfterTenSeconds) {
  const auto launched = std::chrono::steady_clock::now();
  start(app({"hang", "--acked", R"(2:{"location":"closing the database"})"}));
  // The record is accepted at once; the kill waits for its deadline, which started before
  // the reply was sent.
  const auto replied = wait_for_app_output("reply 2 0\n", 20s);
  ASSERT_EQ(app_stdout(), "reply 2 0\n");
  EXPECT_TRUE(app_->running()) << "killed before its deadline";
  app_status_ = status_within(*app_, kProcessTimeout);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_GE(killed - launched, 9500ms) << "killed before its deadline";
  EXPECT_LE(killed - replied, 13s) << "killed late";
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const CrashContext c = read_context("shutdown-timeout");
  EXPECT_EQ(c.mode, CrashMode::ShutdownTimeout);
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(c.failure_reason, kDisconnected);
  EXPECT_EQ(c.location, "closing the database");
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "envelope");
  ASSERT_TRUE(c.event_id.has_value());
  EXPECT_EQ(got[0].event_id, *c.event_id);
  EXPECT_NE(
      read_file(got[0].folder / "event.json").find(R"("report_type":"shutdown_timeout_no_dump")"),
      std::string::npos);
  EXPECT_TRUE(windows_.statuses.empty());
  EXPECT_TRUE(dumps().empty());
  EXPECT_EQ(log_messages(), std::vector<std::string>{kDisconnected});
}

struct UploadFailureCase {
  const char* name;
  std::vector<std::string> app_args;
  const char* mode_name;
  CrashState state;
  int app_signal;  // the signal the application dies by; 0: it exits with status 0
  // The messages in order, "{minidump}" and "{envelope}" standing for the endpoint's URL. An
  // upload's error is followed by ": " and the HTTP client's own text, which may vary.
  std::vector<std::string> log_messages;
  std::size_t windows;
};

void PrintTo(const UploadFailureCase& c, std::ostream* os) { *os << c.name; }

class OwnUploadFails : public MonitorEndToEnd,
                       public ::testing::WithParamInterface<UploadFailureCase> {};

TEST_P(OwnUploadFails, IsLoggedAndTheReportIsPublishedWithoutEventId) {
  const UploadFailureCase& u = GetParam();
  Options o = app(u.app_args);
  o.service_refuses = true;
  start(o);
  finish();
  EXPECT_TRUE(ended_by(app_status_, u.app_signal)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const CrashContext c = read_context(u.mode_name);
  EXPECT_EQ(c.state, u.state);
  EXPECT_EQ(c.event_id, std::nullopt);
  EXPECT_TRUE(c.telemetry_enabled);
  expect_options_copied(c);
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), u.log_messages.size()) << monitor_stderr();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::string want = u.log_messages[i];
    bool upload_error = false;
    for (const std::string kind : {"minidump", "envelope"}) {
      const std::string placeholder = "{" + kind + "}";
      if (const auto at = want.find(placeholder); at != std::string::npos) {
        want.replace(at, placeholder.size(), endpoint(kind));
        upload_error = true;
      }
    }
    if (!upload_error) {
      EXPECT_EQ(messages[i], want);
      continue;
    }
    EXPECT_TRUE(messages[i].starts_with(want + ": ")) << messages[i] << "\nwanted: " << want;
    EXPECT_GT(messages[i].size(), want.size() + 2) << "the client's text is missing";
  }
  EXPECT_EQ(monitor_messages(), messages);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(windows_.statuses.size(), u.windows);
}

INSTANTIATE_TEST_SUITE_P(
    Service, OwnUploadFails,
    ::testing::Values(
        // Still published in state ready with its dump, and the hung application still killed.
        UploadFailureCase{"ShutdownTimeoutWithDump",
                          {"null", "--acked", R"(2:{"location":"saving the workspace"})"},
                          "shutdown-timeout",
                          CrashState::Ready,
                          SIGKILL,
                          {"shutdown-timeout upload failed: error sending request for url "
                           "({minidump})"},
                          0},
        UploadFailureCase{"PanicWithoutDump",
                          {"exit", "--acked", R"(1:{"message":"boom"})"},
                          "panic",
                          CrashState::Failed,
                          0,
                          {kDisconnected,
                           "metadata-only panic event failed: error sending "
                           "request for url ({envelope})"},
                          1}),
    vamu::testing::RowName());

// Started with its standard streams closed, the monitor's first descriptors would take their
// numbers: a line for standard error written while the dump file is open must not land in
// the dump (here the hung shutdown's upload fails while its dump is still open).
TEST_F(MonitorEndToEnd, ClosedStandardStreamsKeepLogLinesOutOfTheDump) {
  Options o = app({"null", "--acked", R"(2:{"location":"saving the workspace"})"});
  o.service_refuses = true;
  o.standard_streams_closed = true;
  start(o);
  finish();
  EXPECT_TRUE(died_by(app_status_, SIGKILL)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("shutdown-timeout upload failed: ")) << messages[0];
  const auto files = dumps();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(read_file(files[0]).find(kMonitorPrefix), std::string::npos)
      << "a log line was written into " << files[0];
  expect_readable_dump(files[0], "SIGSEGV");
  EXPECT_EQ(read_context("shutdown-timeout").state, CrashState::Ready);
}

// Started with its standard streams closed, the monitor serves with descriptors 0, 1 and 2 on
// /dev/null (its own doing), so that nothing it opens later is taken for one of them.
TEST_F(MonitorEndToEnd, ClosedStandardStreamsAreOpenedOnDevNullWhileServing) {
  const fs::path cue = root_ / "crash-now";
  Options o = app({"null", "--wait-for", cue.string()});
  o.standard_streams_closed = true;
  start(o);
  // The application waits: the monitor is serving it now.
  for (int fd = 0; fd <= 2; ++fd) {
    const fs::path link = "/proc/" + std::to_string(monitor_->pid()) + "/fd/" + std::to_string(fd);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec), "/dev/null") << fd << ": " << ec.message();
  }
  std::ofstream(cue).close();
  finish();
  expect_crash_reported();
}

TEST_F(MonitorEndToEnd, MessagesAreAnsweredByKindAndOnlyTheFirstRecordCounts) {
  start(app({"exit",                                  //
             "--acked", "3:not json either",          //
             "--acked", "1:{not json",                //
             "--message", "2:{}",                     //
             "--message", "3:{}",                     //
             "--acked", R"(1:{"message":"first"})",   //
             "--acked", R"(1:{"message":"second"})",  //
             "--acked", R"(2:{"location":"late"})"}));
  finish();
  EXPECT_EQ(app_stdout(), "reply 3 2\nreply 1 1\nreply 1 0\nreply 1 1\nreply 2 1\n");
  EXPECT_TRUE(monitor_exited_cleanly());

  const auto messages = log_messages();
  ASSERT_EQ(messages.size(), 5u) << monitor_stderr();
  EXPECT_EQ(messages[0], "unsupported acknowledged message kind: 3");
  EXPECT_EQ(messages[1],
            "failed to deserialize panic metadata: key must be a string at line 1 column 2");
  EXPECT_EQ(messages[2], "rejected panic metadata: an earlier panic already claimed it");
  EXPECT_EQ(messages[3], "rejected panic metadata: an earlier panic already claimed it");
  EXPECT_EQ(messages[4], kDisconnected);
  EXPECT_EQ(monitor_messages(), messages);

  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.message, "first");
  EXPECT_EQ(c.state, CrashState::Failed);
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

TEST_F(MonitorEndToEnd, ClientThatLeavesWithoutReportingEndsTheMonitorQuietly) {
  start(app({"exit"}));
  finish();
  EXPECT_TRUE(exited_with(app_status_, 0)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_TRUE(context_files().empty());
  EXPECT_TRUE(windows_.statuses.empty());
  EXPECT_TRUE(monitor_stderr().empty()) << monitor_stderr();
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(MonitorEndToEnd, NoClientEndsAfterTheConnectDeadlineAndSweepsStaleDumps) {
  const fs::path crashes = data_root_ / "crashes";
  fs::create_directories(crashes);
  const auto now = fs::file_time_type::clock::now();
  const std::pair<const char*, int> stale[] = {{"stale.DMP", 0}, {"young.dmp", 0}, {"full.dmp", 3}};
  for (const auto& [name, size] : stale) {
    std::ofstream(crashes / name) << std::string(static_cast<std::size_t>(size), 'x');
  }
  fs::last_write_time(crashes / "stale.DMP", now - 1000s);
  fs::last_write_time(crashes / "young.dmp", now - 600s);
  fs::last_write_time(crashes / "full.dmp", now - 5000s);
  // The application never connects; it must outlive the monitor.
  app_ = start_child(child_options({"/bin/sleep", "60"}, {}));
  Options o;
  o.app_pid = static_cast<std::uint32_t>(app_->pid());
  o.start_app = false;
  const auto launched = std::chrono::steady_clock::now();
  start(o);

  ASSERT_TRUE(testing::wait_for_path(socket_, 20s));
  const auto serving = std::chrono::steady_clock::now();
  EXPECT_FALSE(fs::exists(crashes / "stale.DMP"));
  EXPECT_TRUE(fs::exists(crashes / "young.dmp"));
  EXPECT_TRUE(fs::exists(crashes / "full.dmp"));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(monitor_->running()) << "ended before its connect deadline";
  EXPECT_TRUE(has_thread(monitor_->pid(), "CrashServerTime")) << "15 bytes of its name";

  monitor_status_ = status_within(*monitor_, kProcessTimeout);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(monitor_exited_cleanly());
  // The deadline counts from the start of serving: after the launch, about when the socket
  // was seen.
  EXPECT_GE(ended - launched, 9500ms) << "ended before its connect deadline";
  EXPECT_LE(ended - serving, 13s) << "ended late";
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_TRUE(monitor_stderr().empty()) << monitor_stderr();
  EXPECT_FALSE(fs::exists(crashes / "monitor.log"));
  EXPECT_TRUE(app_->running());
  EXPECT_TRUE(context_files().empty());
}

// A client on the socket that speaks the wire format directly, for requests the real
// application never sends.
class RawClient {
 public:
  explicit RawClient(const fs::path& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // Pings and waits (20 s at most) for the pong.
  bool ping() {
    if (!send(ipc::kMsgPing, "")) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 20000) != 1) return false;
    std::uint8_t reply[64];
    return ::recv(fd_, reply, sizeof reply, 0) == static_cast<ssize_t>(ipc::kHeaderSize) &&
           ipc::get_u32(reply) == ipc::kMsgPong;
  }

  bool send(std::uint32_t kind, const std::string& body) {
    std::string packet(ipc::kHeaderSize, '\0');
    ipc::put_header(reinterpret_cast<std::uint8_t*>(packet.data()), kind,
                    static_cast<std::uint32_t>(body.size()));
    packet += body;
    return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(packet.size());
  }

  // Sends an acknowledged user message; returns its result byte, or -1 without a reply.
  int send_acked(std::uint32_t user_kind, const std::string& payload) {
    std::string body(ipc::kAckedPrefixSize, '\0');
    auto* prefix = reinterpret_cast<std::uint8_t*>(body.data());
    ipc::put_u64(prefix + ipc::kAckedIdOffset, 7);
    ipc::put_u32(prefix + ipc::kAckedKindOffset, user_kind);
    if (!send(ipc::kMsgAckedUser, body + payload)) return -1;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 20000) != 1) return -1;
    std::uint8_t reply[64];
    const ssize_t n = ::recv(fd_, reply, sizeof reply, 0);
    if (n != static_cast<ssize_t>(ipc::kHeaderSize + ipc::kReplySize) ||
        ipc::get_u32(reply) != ipc::kMsgUserReply ||
        ipc::get_u64(reply + ipc::kHeaderSize + ipc::kReplyIdOffset) != 7) {
      return -1;
    }
    return reply[ipc::kHeaderSize + ipc::kReplyResultOffset];
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The server's run ends with an error on a crash request of the wrong size: logged, and the
// monitor still ends normally and removes its socket. Nothing publishes the panic's report.
TEST_F(MonitorEndToEnd, ServerErrorIsLoggedAndTheMonitorStillEndsNormally) {
  app_ = start_child(child_options({"/bin/sleep", "60"}, {}));
  Options o;
  o.app_pid = static_cast<std::uint32_t>(app_->pid());
  o.start_app = false;
  start(o);
  ASSERT_TRUE(testing::wait_for_path(socket_, 20s)) << monitor_stderr();
  RawClient client(socket_);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.send_acked(1, R"({"message":"boom"})"), 0);
  ASSERT_TRUE(client.send(ipc::kMsgCrash, std::string(10, '\0')));

  monitor_status_ = status_within(*monitor_, kProcessTimeout);
  EXPECT_TRUE(monitor_exited_cleanly());
  EXPECT_FALSE(fs::exists(socket_));
  const std::vector<std::string> want = {
      "monitor server error: client sent an incorrectly sized buffer"};
  EXPECT_EQ(log_messages(), want);
  EXPECT_EQ(monitor_messages(), want);
  const CrashContext c = read_context("panic");
  EXPECT_EQ(c.state, CrashState::Collecting);
  EXPECT_EQ(c.message, "boom");
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(app_->running());
  windows_ = testing::reap_adopted(managed(), 30s);
  EXPECT_EQ(windows_.statuses.size(), 1u) << "the collecting window only";
}

// A client of ours holds a connection; then the monitor has no room for one more descriptor
// (its limit lowered to what it holds). The application's connection waits: the failed
// accept is logged once, however often it fails, and once there is room again the
// application is served and its crash reported.
TEST_F(MonitorEndToEnd, AcceptThatFailsIsLoggedOnceAndTheWaitingCrashIsServedLater) {
  Options o = app({"null", "--ping"});
  o.release_app = false;
  start(o);
  RawClient first(socket_);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.ping());
  int highest = 0;
  for (const auto& fd :
       fs::directory_iterator("/proc/" + std::to_string(monitor_->pid()) + "/fd")) {
    highest = std::max(highest, std::stoi(fd.path().filename().string()));
  }
  rlimit room{};
  ASSERT_EQ(::prlimit(monitor_->pid(), RLIMIT_NOFILE, nullptr, &room), 0);
  const rlimit full{static_cast<rlim_t>(highest + 1), room.rlim_max};
  ASSERT_EQ(::prlimit(monitor_->pid(), RLIMIT_NOFILE, &full, nullptr), 0);
  app_->release();
  ASSERT_TRUE(wait_for_text(root_ / "monitor.err", kAcceptFailed, 20s)) << monitor_stderr();
  // A few more attempts fail meanwhile (a shorter time only weakens the test).
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app_stdout(), "") << "served without a descriptor for the connection";
  ASSERT_EQ(::prlimit(monitor_->pid(), RLIMIT_NOFILE, &room, nullptr), 0);
  finish();
  EXPECT_EQ(app_stdout(), "pong\n");
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());
  const std::vector<std::string> want = {kAcceptFailed};
  EXPECT_EQ(monitor_messages(), want);
  EXPECT_EQ(log_messages(), want);
  ASSERT_EQ(dumps().size(), 1u) << monitor_stderr();
  EXPECT_EQ(read_context("crash").state, CrashState::Ready);
}

struct NoDumpCase {
  const char* name;
  std::vector<std::string> steps;
  const char* mode_name;
  bool envelope;
};

void PrintTo(const NoDumpCase& c, std::ostream* os) { *os << c.name; }

class DumpFileCannotBeCreated : public MonitorEndToEnd,
                                public ::testing::WithParamInterface<NoDumpCase> {};

TEST_P(DumpFileCannotBeCreated, FailsTheReportAndStillAcknowledgesTheCrash) {
  std::ofstream(data_root_ / "crashes") << "a file where the directory belongs";
  Options o = app({"null"});
  o.app_args.insert(o.app_args.end(), GetParam().steps.begin(), GetParam().steps.end());
  start(o);
  finish();
  // The crash request was acknowledged, so the application died by its own signal.
  EXPECT_TRUE(died_by(app_status_, SIGSEGV)) << describe(app_status_);
  EXPECT_TRUE(monitor_exited_cleanly());

  const std::string crashes = (data_root_ / "crashes").string();
  const CrashContext c = read_context(GetParam().mode_name);
  EXPECT_EQ(c.state, CrashState::Failed);
  ASSERT_TRUE(c.failure_reason.has_value());
  EXPECT_TRUE(std::regex_match(*c.failure_reason,
                               std::regex("failed to create dump file at " + crashes +
                                          R"(/\d{8}-\d{6}\.dmp: Not a directory \(os error 20\))")))
      << *c.failure_reason;
  const std::vector<std::string> want = {"failed to prepare crashes directory " + crashes +
                                             ": File exists (os error 17); continuing without it",
                                         *c.failure_reason};
  // No log file can be written here; the messages reach standard error only.
  EXPECT_EQ(monitor_messages(), want) << monitor_stderr();
  EXPECT_EQ(received().size(), GetParam().envelope ? 1u : 0u);
  if (GetParam().envelope) {
    EXPECT_EQ(received()[0].event_id, c.event_id.value_or(""));
  }
  EXPECT_EQ(windows_.statuses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Records, DumpFileCannotBeCreated,
    ::testing::Values(NoDumpCase{"NativeCrash", {}, "crash", false},
                      NoDumpCase{
                          "PanicFirst", {"--acked", R"(1:{"message":"boom"})"}, "panic", true}),
    vamu::testing::RowName());

struct StartFailureCase {
  const char* name;
  bool non_utf8_data_home;
  bool long_socket_path;
  const char* error_prefix;
  bool swept;  // a stale empty dump in the data root's crashes directory is gone
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class MonitorCannotStart : public MonitorEndToEnd,
                           public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(MonitorCannotStart, EndsWithStatusOneAndTheError) {
  auto env = monitor_environment();
  if (GetParam().non_utf8_data_home) {
    env.erase("VAMU_APP_DATA_DIR");
    env["XDG_DATA_HOME"] = (root_ / "xdg\xff").string();
  }
  if (GetParam().long_socket_path)
    socket_ = root_ / std::string(109 - root_.string().size() - 1, 's');
  const fs::path stale = data_root_ / "crashes" / "stale.dmp";
  fs::create_directories(stale.parent_path());
  std::ofstream(stale).close();
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 1000s);
  Options o;
  o.start_app = false;
  start(o, env);
  monitor_status_ = status_within(*monitor_, kProcessTimeout);
  EXPECT_TRUE(exited_with(monitor_status_, 1)) << describe(monitor_status_) << monitor_stderr();
  EXPECT_TRUE(monitor_stderr().starts_with(std::string("Error: ") + GetParam().error_prefix))
      << monitor_stderr();
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_TRUE(context_files().empty());
  EXPECT_EQ(fs::exists(stale), !GetParam().swept) << "the sweep runs before the socket opens";
  // Without a data root nothing is created at all.
  if (GetParam().non_utf8_data_home) {
    EXPECT_FALSE(fs::exists(root_ / "xdg\xff"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MonitorCannotStart,
    ::testing::Values(StartFailureCase{"NoDataRoot", true, false,
                                       "base app data directory is not valid UTF-8: ", false},
                      StartFailureCase{"SocketPathTooLong", false, true,
                                       "the socket name is invalid", true}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
