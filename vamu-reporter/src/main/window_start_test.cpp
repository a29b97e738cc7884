// A report window that cannot start, run as the real executable: one that cannot open its
// window and one that dies of a fatal signal on the way both leave a line in
// crashes/monitor.log naming the report that stays on disk, and end as they always did
// (status 1 with the error report; death by the same signal).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "crash_context/rfc3339.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/main/testing/ready_context.h"

namespace vamu {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::describe_status;
using testing::path_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A listening Unix socket where a Wayland client looks for its compositor; it speaks no
// Wayland at all, so whoever connects hears nothing.
class FakeCompositor {
 public:
  FakeCompositor(const std::string& runtime_dir, const std::string& name) {
    const std::string path = runtime_dir + "/" + name;
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
  }

  // The first client's connection, once it has connected (within 60 s).
  UniqueFd accept_client() {
    pollfd ready{listener_.get(), POLLIN, 0};
    if (::poll(&ready, 1, 60'000) != 1) {
      ADD_FAILURE() << "the window never connected to the compositor";
      return UniqueFd();
    }
    return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd listener_;
};

// A fatal signal, named as the crash line names it.
struct FatalSignalCase {
  int signal;
  std::string name;  // as the line names it, and as the test's wait status reads
};

void PrintTo(const FatalSignalCase& c, std::ostream* os) { *os << c.name; }

class WindowStartTest : public ::testing::Test {
 protected:
  WindowStartTest() {
    ::mkdir((tmp_ / "root").c_str(), 0755);
    ::mkdir((tmp_ / "root/crashes").c_str(), 0755);
    ::mkdir(runtime_dir_.c_str(), 0700);
    write_file(context_path_, kReadyContext);
  }

  // The window for the test's context file, with only these variables and `display`: no
  // display of the test's own environment reaches it.
  std::optional<ChildProcess> start_window(const Env& display, bool with_data_root = true) {
    ChildOptions options;
    options.argv = {VAMU_REPORTER_EXE, "--show", "crash", "--context", context_path_};
    options.env = {
        {"PATH", "/usr/bin:/bin"}, {"HOME", tmp_.path()}, {"XDG_RUNTIME_DIR", runtime_dir_}};
    options.only_env = true;
    options.err = testing::Capture{};
    if (with_data_root) {
      options.env.emplace_back("VAMU_APP_DATA_DIR", tmp_ / "root");
    } else {
      // A base directory that is not UTF-8 leaves the process without a data root.
      options.env.emplace_back("XDG_DATA_HOME", tmp_ / "\xff");
    }
    options.env.insert(options.env.end(), display.begin(), display.end());
    auto child = ChildProcess::start(options);
    if (!child) {
      ADD_FAILURE() << child.error().joined();
      return std::nullopt;
    }
    return std::move(*child);
  }

  // The messages of monitor.log's lines, each checked to carry an RFC 3339 stamp.
  std::vector<std::string> logged() {
    const std::string log = tmp_ / "root/crashes/monitor.log";
    if (!path_exists(log)) return {};
    static const std::regex kLine(R"(\[([^\]]*)\] (.*))");
    std::vector<std::string> messages;
    const std::string text = read_file(log);
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      std::smatch m;
      if (!std::regex_match(line, m, kLine)) {
        ADD_FAILURE() << "not a log line: " << line;
        continue;
      }
      stamps_.push_back(m[1].str());
      messages.push_back(m[2].str());
    }
    return messages;
  }

  void expect_start_crash(const testing::ProgramOutput& ran, const FatalSignalCase& fatal,
                          std::chrono::system_clock::time_point before,
                          std::chrono::system_clock::time_point after);

  const TempDir tmp_;
  const std::string runtime_dir_ = tmp_ / "runtime";
  const std::string context_path_ = tmp_ / "crash-1.json";
  std::vector<std::string> stamps_;  // of the lines read by logged()
};

// ---- a window that cannot open: the line, then the usual error report and status 1 ----

struct CannotOpenCase {
  std::string name;
  Env display;
  bool with_data_root;
  std::string error;  // the window system's description, after "Error: "
};

void PrintTo(const CannotOpenCase& c, std::ostream* os) { *os << c.name; }

// A display number nothing serves here.
std::string absent_x_display() {
  for (int n = 7300;; ++n) {
    const std::string number = std::to_string(n);
    if (!path_exists("/tmp/.X11-unix/X" + number) && !path_exists("/tmp/.X" + number + "-lock")) {
      return ":" + number;
    }
  }
}

std::vector<CannotOpenCase> cannot_open_cases() {
  const std::string x_display = absent_x_display();
  const std::string no_display =
      "failed to open the window: no display available (set DISPLAY or WAYLAND_DISPLAY)";
  return {
      {"NoDisplay", {}, true, no_display},
      {"WaylandCompositorGone",
       {{"WAYLAND_DISPLAY", "wayland-gone"}},
       true,
       "failed to open the window: cannot connect to the display (WAYLAND_DISPLAY=wayland-gone)"},
      {"NoXServer",
       {{"DISPLAY", x_display}},
       true,
       "failed to open the window: cannot connect to the display (DISPLAY=" + x_display + ")"},
      {"NoDataRoot", {}, false, no_display},
  };
}

class CannotOpenTest : public WindowStartTest,
                       public ::testing::WithParamInterface<CannotOpenCase> {};

TEST_P(CannotOpenTest, LogsWhereTheReportStaysThenReportsTheError) {
  const CannotOpenCase& c = GetParam();
  auto window = start_window(c.display, c.with_data_root);
  ASSERT_TRUE(window);
  auto ran = window->collect(std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().joined();

  EXPECT_EQ(describe_status(ran->wait_status), "exit 1") << ran->err;
  EXPECT_EQ(ran->out, "");
  const std::string message =
      "report window could not open: " + c.error + "; the report stays in " + context_path_;
  const std::string prefix = c.with_data_root ? "vamu-reporter monitor: " : "vamu-reporter: ";
  EXPECT_EQ(ran->err, prefix + message + "\nError: " + c.error + "\n");
  EXPECT_EQ(logged(),
            c.with_data_root ? std::vector<std::string>{message} : std::vector<std::string>{});
  EXPECT_EQ(read_file(context_path_), kReadyContext);
}

INSTANTIATE_TEST_SUITE_P(Displays, CannotOpenTest, ::testing::ValuesIn(cannot_open_cases()),
                         vamu::testing::RowName());

// ---- a window that dies of a fatal signal while it starts ----

// What a window that died of `fatal` while starting must have left: its death by that very
// signal, the line at the end of standard error and alone in monitor.log, stamped between
// `before` and `after`, and the report untouched.
void WindowStartTest::expect_start_crash(const testing::ProgramOutput& ran,
                                         const FatalSignalCase& fatal,
                                         std::chrono::system_clock::time_point before,
                                         std::chrono::system_clock::time_point after) {
  const std::string message = "report window crashed while starting (signal " +
                              std::to_string(fatal.signal) + ", " + fatal.name +
                              "); the report stays in " + context_path_;
  EXPECT_EQ(describe_status(ran.wait_status), "signal " + fatal.name.substr(3)) << ran.err;
  const std::string line = "vamu-reporter monitor: " + message + "\n";
  EXPECT_TRUE(ran.err.ends_with(line)) << ran.err;
  EXPECT_EQ(ran.err.find("Error: "), std::string::npos) << ran.err;
  EXPECT_EQ(logged(), std::vector<std::string>{message});
  ASSERT_EQ(stamps_.size(), 1u);
  const auto stamped = parse_rfc3339(stamps_[0]);
  ASSERT_TRUE(stamped) << stamps_[0];
  // The time of the crash, taken in the handler.
  EXPECT_GE(*stamped, before) << stamps_[0];
  EXPECT_LE(*stamped, after) << stamps_[0];
  EXPECT_EQ(read_file(context_path_), kReadyContext);
}

// A real fault: a compositor that hangs up as soon as the window connects makes the window
// system's start-up (SDL 2.26's SDL_Init, as under a compositor without an input seat) read
// through a null pointer.
TEST_F(WindowStartTest, ACompositorThatHangsUpCrashesTheStartAndTheCrashIsLogged) {
  FakeCompositor compositor(runtime_dir_, "wayland-hangs-up");
  const auto before = std::chrono::system_clock::now();
  auto window = start_window({{"WAYLAND_DISPLAY", "wayland-hangs-up"}});
  ASSERT_TRUE(window);
  compositor.accept_client().reset();
  auto ran = window->collect(std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().joined();
  const auto after = std::chrono::system_clock::now();
  expect_start_crash(*ran, {SIGSEGV, "SIGSEGV"}, before, after);
}

// Each fatal signal, sent while the window waits for a compositor that never answers.
class StartCrashSignalTest : public WindowStartTest,
                             public ::testing::WithParamInterface<FatalSignalCase> {};

TEST_P(StartCrashSignalTest, IsLoggedAndStillEndsTheWindow) {
  FakeCompositor compositor(runtime_dir_, "wayland-silent");
  const auto before = std::chrono::system_clock::now();
  auto window = start_window({{"WAYLAND_DISPLAY", "wayland-silent"}});
  ASSERT_TRUE(window);
  const UniqueFd client = compositor.accept_client();  // held open: the window waits on it
  ASSERT_TRUE(client.valid());
  ASSERT_EQ(::kill(window->pid(), GetParam().signal), 0);
  auto ran = window->collect(std::chrono::seconds(60));
  ASSERT_TRUE(ran) << ran.error().joined();
  const auto after = std::chrono::system_clock::now();
  expect_start_crash(*ran, GetParam(), before, after);
}

INSTANTIATE_TEST_SUITE_P(Signals, StartCrashSignalTest,
                         ::testing::Values(FatalSignalCase{SIGSEGV, "SIGSEGV"},
                                           FatalSignalCase{SIGBUS, "SIGBUS"},
                                           FatalSignalCase{SIGILL, "SIGILL"},
                                           FatalSignalCase{SIGFPE, "SIGFPE"},
                                           FatalSignalCase{SIGABRT, "SIGABRT"}),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
