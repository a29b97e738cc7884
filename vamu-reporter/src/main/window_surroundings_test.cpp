// A report window that is up, run as the real executable under a virtual X server, outlives
// its surroundings: a standard error whose reader has gone, and a hang-up. Closed while its
// report is collected, it still tries to stop the application, logs what it found, and ends
// with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "crash_context/rfc3339.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

using testing::ChildOptions;
using testing::ChildProcess;
using testing::path_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Under its own X server: starts the window with the session's standard error (the session
// itself writes its own errors nowhere), or with none for "closed", waits for its window,
// sends it the signal given (or none for "-"), then asks it to close (SIGTERM, like any close
// request) and prints its exit status.
constexpr const char* kSession = R"SH(
set -u
exe="$1"; ctx="$2"; signal="$3"; stderr="$4"
exec 3>&2 2>/dev/null
if [ "$stderr" = closed ]; then
  "$exe" --show crash --context "$ctx" 2>&- 3>&- &
else
  "$exe" --show crash --context "$ctx" 2>&3 3>&- &
fi
pid=$!
exec 3>&-
wid=""
for i in $(seq 600); do
  wid=$(xdotool search --pid $pid | head -1)
  [ -n "$wid" ] && break
  kill -0 $pid || break
  sleep 0.1
done
echo "window=${wid:-none}"
[ "$signal" != "-" ] && kill -s "$signal" $pid
kill -s TERM $pid
wait $pid
echo "status=$?"
)SH";

struct SurroundingsCase {
  const char* name;
  bool broken_stderr;
  const char* signal;  // sent while the window is up; "-" for none
  // Started without a standard error, under a language no font found draws, so that the
  // window writes a log line once its X connection is open: it must not land in it.
  bool stderr_closed = false;
};

void PrintTo(const SurroundingsCase& c, std::ostream* os) { *os << c.name; }

class WindowSurroundingsTest : public ::testing::TestWithParam<SurroundingsCase> {};

TEST_P(WindowSurroundingsTest, TheWindowStaysUpAndEndsAsAsked) {
  const SurroundingsCase& c = GetParam();
  const TempDir tmp;
  write_file(tmp / "root/crashes/.keep", "");
  // The application: a process of ours that is not the program the report names, so the
  // window's attempt to stop it is refused and logged.
  auto app = ChildProcess::spawn({"/bin/sleep", "120"});
  ASSERT_TRUE(app) << app.error().joined();
  const std::string context = tmp / "crash-1.json";
  write_file(context, R"({"mode": "crash", "message": null, "location": null, "backtrace": null,
      "event_id": null, "app_pid": )" +
                          std::to_string(app->pid()) +
                          R"(, "trace_id": null, "span_id": null, "operation": null,
      "release_channel": null, "machine_id": "m", "app_path": "/opt/vamu/vamu",
      "app_version": "1.0", "telemetry_enabled": true, "dump_path": null,
      "dsn": "http://k@127.0.0.1:1/1", "timestamp": ")" +
                          now_rfc3339() + R"(", "state": "collecting", "failure_reason": null})");

  ChildOptions options;
  options.argv = {"/bin/bash",
                  VAMU_WITH_XVFB,
                  "-screen 0 1024x768x24",
                  "/bin/bash",
                  "-c",
                  kSession,
                  "session",
                  VAMU_REPORTER_EXE,
                  context,
                  c.signal,
                  c.stderr_closed ? "closed" : "kept"};
  options.env = {{"PATH", "/usr/bin:/bin"},
                 {"HOME", tmp.path()},
                 {"TMPDIR", tmp.path()},
                 {"VAMU_APP_DATA_DIR", tmp / "root"},
                 {"LANG", c.stderr_closed ? "zh_CN.UTF-8" : "en_US.UTF-8"}};
  if (c.stderr_closed) {
    // Fonts that draw no Chinese: DejaVu Sans alone.
    write_file(tmp / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                       std::string(kDejaVuDir) + "</dir><cachedir>" +
                                       (tmp / "font-cache") + "</cachedir></fontconfig>\n");
    options.env.emplace_back("FONTCONFIG_FILE", tmp / "fonts.conf");
  }
  options.err = c.broken_stderr ? testing::Output(testing::BrokenPipe{})
                                : testing::Output(testing::Discard{});
  auto session = ChildProcess::start(options);
  ASSERT_TRUE(session) << session.error().joined();
  auto ran = session->collect(std::chrono::seconds(100));
  ASSERT_TRUE(ran) << ran.error().joined();

  EXPECT_EQ(testing::describe_status(ran->wait_status), "exit 0") << ran->out;
  EXPECT_TRUE(std::regex_search(ran->out, std::regex("window=[0-9]+\n"))) << ran->out;
  EXPECT_TRUE(ran->out.ends_with("status=0\n")) << ran->out;
  const std::string log = tmp / "root/crashes/monitor.log";
  ASSERT_TRUE(path_exists(log)) << ran->out;
  EXPECT_NE(read_file(log).find("] not terminating app (pid Some(" + std::to_string(app->pid()) +
                                ")): the process is not the application: "),
            std::string::npos)
      << read_file(log);
  if (c.stderr_closed) {
    EXPECT_NE(read_file(log).find("] no font found can draw the zh-CN texts"), std::string::npos)
        << read_file(log);
  }
  EXPECT_TRUE(app->running());
}

INSTANTIATE_TEST_SUITE_P(Surroundings, WindowSurroundingsTest,
                         ::testing::Values(SurroundingsCase{"BrokenStandardError", true, "-"},
                                           SurroundingsCase{"HangUp", false, "HUP"},
                                           SurroundingsCase{"NoStandardError", false, "-", true}),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
