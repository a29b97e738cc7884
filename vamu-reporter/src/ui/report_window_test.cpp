// The real window under a virtual X server: title, size, the crash screen in English and
// Chinese, and a click on the send button that uploads to a local server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support/case_name.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The report's own texts and state, as JSON values.
struct ReportTexts {
  std::string message = "\"Vamu closed unexpectedly.\"";
  std::string location = "null";
  std::string backtrace = "null";
  std::string failure_reason = "null";
  std::string state = "\"ready\"";
};

// Each of the texts a report brings holds U+0000, valid in JSON.
const ReportTexts kTextsWithNul{"\"boom\\u0000after\"", "\"src/\\u0000main.rs:1:1\"",
                                "\"frame 0\\u0000\\nframe 1\"", "\"dump \\u0000failed\"",
                                "\"ready\""};
// The same texts as the window shows them, each U+0000 drawn as U+FFFD.
const std::vector<std::string> kShownWithNul = {"boom\uFFFDafter", "src/\uFFFDmain.rs:1:1",
                                                "frame 0\uFFFD\\nframe 1", "dump \uFFFDfailed"};

// A crash report with a dump, in the crash-context file format (ready unless `texts` says
// otherwise).
void write_context(const fs::path& path, const fs::path& dump, const std::string& dsn,
                   const std::string& app_path = "/opt/vamu/vamu",
                   const ReportTexts& texts = ReportTexts{}) {
  std::ofstream out(path);
  out << "{\n  \"mode\": \"crash\",\n  \"message\": " << texts.message << ",\n"
      << "  \"location\": " << texts.location << ",\n  \"backtrace\": " << texts.backtrace
      << ",\n  \"event_id\": null,\n"
      << "  \"app_pid\": null,\n  \"trace_id\": null,\n  \"span_id\": null,\n"
      << "  \"operation\": null,\n  \"release_channel\": null,\n"
      << "  \"machine_id\": \"0123456789abcdef0123456789abcdef\",\n"
      << "  \"app_path\": " << json_string(app_path) << ",\n  \"app_version\": \"1.2.3\",\n"
      << "  \"telemetry_enabled\": true,\n  \"dump_path\": " << json_string(dump.string())
      << ",\n  \"dsn\": " << json_string(dsn) << ",\n"
      << "  \"timestamp\": \"2024-05-01T10:00:00Z\",\n  \"state\": " << texts.state << ",\n"
      << "  \"failure_reason\": " << texts.failure_reason << "\n}";
}

// A ready report on a small dump, and the data folder the window writes to; returns the
// report's path.
fs::path write_report(const TempDir& dir, const std::string& dsn,
                      const std::string& app_path = "/opt/vamu/vamu",
                      const ReportTexts& texts = ReportTexts{}) {
  const fs::path dump = fs::path(dir.path()) / "crash.dmp";
  std::ofstream(dump, std::ios::binary) << std::string("MDMP\x93\xa7", 6) << std::string(2000, 'x');
  const fs::path context = fs::path(dir.path()) / "crash-1.json";
  write_context(context, dump, dsn, app_path, texts);
  // As the monitor leaves it: the crashes folder with the log is there.
  fs::create_directories(fs::path(dir.path()) / "data" / "crashes");
  return context;
}

// What every session run under its own X server starts with: its first three arguments (the test's
// folder, the driver, the report) and the steps that start and end the driver.
constexpr const char* kSessionPrelude = R"SH(
set -u
out="$1"; driver="$2"; ctx="$3"
# Starts the driver, waits for its first frame and finds its window: sets pid and wid.
start_driver() {
  "$driver" "$ctx" > "$out/driver.log" 2> "$out/driver.err" &
  pid=$!
  for i in $(seq 300); do
    grep -q '^first-frame-ms' "$out/driver.log" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  wid=$(xdotool search --pid $pid 2>/dev/null | head -1)
  echo "wid=$wid"
}
# Clicks the button captioned "$1".
press_button() {
  # The buttons sit below the technical details: scroll down to them first.
  xdotool mousemove --window $wid 300 250
  for i in $(seq 15); do xdotool click 5; sleep 0.05; done
  sleep 0.5
  line=$(grep '^button ' "$out/driver.log" | grep -F " $1" | tail -1)
  read -r _ x y w h _ <<< "$line"
  xdotool mousemove --window $wid $((x + w / 2)) $((y + h / 2))
  sleep 0.3
  xdotool click 1
}
# Clicks the button captioned "$1" and waits for the upload it sends to arrive.
click_button() {
  press_button "$1"
  for i in $(seq 100); do [ -e "$out/received" ] && break; sleep 0.1; done
  sleep 0.5
}
# Takes a screenshot of the window into "$out/shot.png" once it has settled: two shots in a
# row alike.
settled_shot() {
  import -window $wid "$out/shot.png"
  for i in $(seq 100); do
    sleep 0.2
    import -window $wid "$out/next.png"
    [ "$(compare -metric AE "$out/shot.png" "$out/next.png" null: 2>&1)" = "0" ] && break
    mv "$out/next.png" "$out/shot.png"
  done
}
# Gives the driver a bounded time to end.
await_driver() {
  for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
}
# The window closes on SIGTERM like on any close request; one that does not is killed.
# Sets status to the driver's exit status, or "hung".
stop_driver() {
  kill $pid 2>/dev/null
  await_driver
  if kill -0 $pid 2>/dev/null; then
    kill -9 $pid
    wait $pid
    status=hung
  else
    wait $pid
    status=$?
  fi
}
)SH";

// Start the driver, wait for its window, measure it, take a screenshot, optionally click a
// button, then end the driver.
constexpr const char* kSession = R"SH(
click="$4"; title="$5"
start_driver
if [ -n "$wid" ]; then
  echo "title=$(xprop -id $wid _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')"
  # Tools and window managers that read only WM_NAME find it by its title too.
  echo "by-name=$(xdotool search --name "^$title\$" 2>/dev/null | head -1)"
  for i in $(seq 50); do
    geometry=$(xwininfo -id $wid | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$geometry" = "600x496" ] && break
    sleep 0.1
  done
  echo "geometry=$geometry"
  sleep 0.5
  import -window root "$out/shot.png"
  echo "colours=$(convert "$out/shot.png" -format %k info:)"
  if [ "$click" != "-" ]; then
    click_button "$click"
    import -window root "$out/after-click.png"
  fi
fi
stop_driver
echo "driver-status=$status"
)SH";

struct Session {
  std::string output;                         // what the session printed
  std::map<std::string, std::string> values;  // its "name=value" lines
  std::string driver_log;
  std::string driver_err;
};

// xprop writes the bytes of a non-ASCII title as octal escapes ("\\345"): undo them.
std::string unescape_octal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Longer than any wait inside the session, shorter than the test's own time-out.
constexpr auto kSessionDeadline = std::chrono::seconds(90);

// Runs `command` through the shell in a process group of its own, its standard output into
// `output`. Whatever of the group is still alive at the end (the X server, the driver) is
// killed, also when the deadline passes first; returns false in that case.
bool run_bounded(const std::string& command, const fs::path& output,
                 std::chrono::seconds deadline) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setpgid(0, 0);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(child, child);  // also here, so the group exists whichever side runs first
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < end) {
    ended = ::waitpid(child, nullptr, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-child, SIGKILL);
  if (!ended) ::waitpid(child, nullptr, 0);
  return ended;
}

// Runs the shared prelude and then `script` under an X server of its own (started with
// `server_args`). The script's arguments are the test's folder, the driver, the report
// `context` and then `args`, quoted as the shell needs them; `env` sets the driver's language
// and whatever else the test needs besides the variables every session clears or sets.
Session run_session(const TempDir& dir, const char* script, const std::string& env,
                    const fs::path& context, const std::string& args,
                    const std::string& server_args = "-screen 0 1280x1024x24") {
  const fs::path script_path = fs::path(dir.path()) / "session.sh";
  std::ofstream(script_path) << kSessionPrelude << script;
  const std::string command =
      "env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u DBUS_SESSION_BUS_ADDRESS "
      "LSAN_OPTIONS=print_suppressions=0:suppressions=" VAMU_WINDOW_LSAN_SUPPRESSIONS " " +
      env + " bash " VAMU_WITH_XVFB " '" + server_args + "' bash " + script_path.string() + " " +
      dir.path() + " " VAMU_WINDOW_DRIVER " " + context.string() + " " + args;
  const fs::path output = fs::path(dir.path()) / "session.out";
  EXPECT_TRUE(run_bounded(command, output, kSessionDeadline)) << "the session did not end in time";
  Session session;
  session.output = read_file(output);
  std::istringstream lines(session.output);
  std::string text;
  while (std::getline(lines, text)) {
    if (const auto eq = text.find('='); eq != std::string::npos) {
      session.values[text.substr(0, eq)] = text.substr(eq + 1);
    }
  }
  session.driver_log = read_file(fs::path(dir.path()) / "driver.log");
  session.driver_err = read_file(fs::path(dir.path()) / "driver.err");
  return session;
}

// The fonts a window test's fontconfig lists: the machine's, or a test folder holding one copy
// of DejaVu Sans, whole or damaged.
enum class FontSet { System, DejaVuOnly, GlyfDamaged, LocaDamaged, MetricsDamaged, GlyfPastTheEnd };

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Where table `tag` of a font file lies, as offset and length, from its table directory.
std::pair<std::size_t, std::size_t> font_table(const std::string& font, const std::string& tag) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(font[at])) << 8 |
           static_cast<unsigned char>(font[at + 1]);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  for (std::size_t i = 0, n = u16(4); i < n; ++i) {
    const std::size_t entry = 12 + 16 * i;
    if (font.compare(entry, 4, tag) == 0) return {u32(entry + 8), u32(entry + 12)};
  }
  ADD_FAILURE() << "no table " << tag;
  return {0, 0};
}

// Overwrites one byte in 50 of table `tag` with bytes of a fixed pseudo-random sequence.
void scramble(std::string& font, const std::string& tag) {
  const auto [offset, length] = font_table(font, tag);
  std::mt19937 random(20240501);
  for (std::size_t i = 0; length > 0 && i < length / 50; ++i) {
    font[offset + random() % length] = static_cast<char>(random());
  }
}

// The font file of `set`, made from DejaVu Sans.
std::string font_file(FontSet set) {
  std::string font = read_file(kDejaVuSans);
  switch (set) {
    case FontSet::System:
    case FontSet::DejaVuOnly:
      break;
    case FontSet::GlyfDamaged:
      scramble(font, "glyf");
      break;
    case FontSet::LocaDamaged:
      scramble(font, "loca");
      break;
    case FontSet::MetricsDamaged: {
      // Ascent 1 and descent -1: every glyph is a thousand times the height of the font's
      // line, which is the size the toolkit asks for.
      const std::size_t hhea = font_table(font, "hhea").first;
      font.replace(hhea + 4, 4, std::string("\x00\x01\xff\xff", 4));
      break;
    }
    case FontSet::GlyfPastTheEnd: {
      // As if the file were cut short inside its glyph outlines: the table directory puts
      // them 1,000 bytes before the end of the file, and most glyphs' data after it. (A file
      // cut short for real loses the tables behind them, and fontconfig lists it no more.)
      std::size_t entry = 12;
      while (font.compare(entry, 4, "glyf") != 0) entry += 16;
      const std::size_t offset = font.size() - 1000;
      for (int i = 0; i < 4; ++i) font[entry + 8 + i] = static_cast<char>(offset >> (24 - 8 * i));
      break;
    }
  }
  return font;
}

// The variables that make the window's fontconfig list `set`, its files made in `dir`.
std::string font_environment(const TempDir& dir, FontSet set) {
  if (set == FontSet::System) return "";
  const fs::path fonts = fs::path(dir.path()) / "fonts";
  fs::create_directories(fonts);
  std::ofstream(fonts / "DejaVuSans.ttf", std::ios::binary) << font_file(set);
  const fs::path config = fs::path(dir.path()) / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                        << "<fontconfig><dir>" << fonts.string() << "</dir><cachedir>"
                        << (fs::path(dir.path()) / "font-cache").string()
                        << "</cachedir></fontconfig>\n";
  return "FONTCONFIG_FILE=" + config.string();
}

struct WindowCase {
  std::string name;
  std::string lang;
  std::string title;
  std::string send_caption;
  std::string quit_caption;
  FontSet fonts = FontSet::System;
  ReportTexts texts;
  std::vector<std::string> shown;  // technical details expected as drawn
  std::string log;                 // expected in the window's log
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, OpensFitsAndUploadsOnSend) {
  TempDir dir;
  // The crash service: records the minidump upload it receives.
  httplib::Server server;
  std::mutex mutex;
  std::string received_path, received_key, received_files;
  server.Post(R"(/api/(\d+)/minidump/)", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      received_path = req.path;
      received_key = req.get_param_value("sentry_key");
      for (const auto& [name, file] : req.files) {
        received_files += name + ":" + file.filename + ";";
      }
    }
    std::ofstream(fs::path(dir.path()) / "received") << "1";
    res.set_content("{\"id\":\"x\"}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  const fs::path context =
      write_report(dir, "http://publickey@127.0.0.1:" + std::to_string(port) + "/42",
                   "/opt/vamu/vamu", GetParam().texts);
  const fs::path data = fs::path(dir.path()) / "data";
  Session s = run_session(dir, kSession,
                          "LANG=" + GetParam().lang + " VAMU_APP_DATA_DIR=" + data.string() + " " +
                              font_environment(dir, GetParam().fonts),
                          context, "'" + GetParam().send_caption + "' '" + GetParam().title + "'");
  server.stop();
  serving.join();

  SCOPED_TRACE(s.driver_log + s.driver_err);
  ASSERT_FALSE(s.values["wid"].empty()) << "no window appeared";
  // It closed cleanly: no crash, no hang, no sanitizer report.
  EXPECT_EQ(s.values["driver-status"], "0");
  EXPECT_EQ(unescape_octal(s.values["title"]), GetParam().title);
  EXPECT_EQ(s.values["by-name"], s.values["wid"]) << "WM_NAME does not read as the title";
  // Drawn first at 600 x 480, then fitted to 496 after the first frame.
  EXPECT_NE(s.driver_log.find("frame 600 480\n"), std::string::npos);
  EXPECT_EQ(s.values["geometry"], "600x496");
  EXPECT_GT(std::stoi(s.values["colours"]), 50) << "screenshot looks blank";
  EXPECT_NE(s.driver_log.find(" " + GetParam().send_caption + "\n"), std::string::npos);
  EXPECT_NE(s.driver_log.find(" " + GetParam().quit_caption + "\n"), std::string::npos);
  for (const auto& value : GetParam().shown) {
    EXPECT_NE(s.driver_log.find("\nshown " + value + "\n"), std::string::npos) << value;
  }
  const std::string log = read_file(data / "crashes" / "monitor.log");
  if (GetParam().log.empty()) {
    EXPECT_EQ(log, "");
  } else {
    EXPECT_NE(log.find(GetParam().log), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }

  std::lock_guard lock(mutex);
  EXPECT_EQ(received_path, "/api/42/minidump/");
  EXPECT_EQ(received_key, "publickey");
  EXPECT_NE(received_files.find("crash.dmp"), std::string::npos) << received_files;
}

// An English window on the fonts `fonts`, showing the plain report.
WindowCase english(std::string name, FontSet fonts) {
  WindowCase c;
  c.name = std::move(name);
  c.lang = "en_US.UTF-8";
  c.title = "Vamu Crash Reporter";
  c.send_caption = "Send and Restart";
  c.quit_caption = "Quit";
  c.fonts = fonts;
  return c;
}

WindowCase chinese() {
  WindowCase c;
  c.name = "Chinese";
  c.lang = "zh_CN.UTF-8";
  c.title = "Vamu 崩溃报告器";
  c.send_caption = "发送并重启";
  c.quit_caption = "退出";
  return c;
}

// No font for the Chinese texts: the window speaks English and says why.
WindowCase chinese_without_a_chinese_font() {
  WindowCase c = english("ChineseWithoutAChineseFont", FontSet::DejaVuOnly);
  c.lang = "zh_CN.UTF-8";
  c.log = "no font found can draw the zh-CN texts; the window shows them in en-US";
  return c;
}

// A report whose texts hold U+0000 shows them with U+FFFD in its place.
WindowCase with_nul() {
  WindowCase c = english("WithNul", FontSet::System);
  c.texts = kTextsWithNul;
  c.shown = kShownWithNul;
  return c;
}

INSTANTIATE_TEST_SUITE_P(Locales, WindowTest,
                         ::testing::Values(english("English", FontSet::System), chinese(),
                                           chinese_without_a_chinese_font()),
                         vamu::testing::RowName());

INSTANTIATE_TEST_SUITE_P(ReportTexts, WindowTest, ::testing::Values(with_nul()),
                         vamu::testing::RowName());

// The only copy of DejaVu Sans that fontconfig lists is damaged: it costs its own glyphs at
// most, never the window.
INSTANTIATE_TEST_SUITE_P(DamagedFonts, WindowTest,
                         ::testing::Values(english("GlyfTable", FontSet::GlyfDamaged),
                                           english("LocaTable", FontSet::LocaDamaged),
                                           english("LineMetrics", FontSet::MetricsDamaged),
                                           english("GlyfPastTheEnd", FontSet::GlyfPastTheEnd)),
                         vamu::testing::RowName());

// A session whose report is collecting at first; once the window shows, the report file is
// replaced by the ready report "$4", whose details the window then shows; then the button
// "$5" is clicked. A font file "$6", when given, is changed in place before the replacement:
// cut short, or with the bytes of "$7" written over it (all of them as cp does, or the four at
// offset "$8").
constexpr const char* kRereadSession = R"SH(
ready="$4"; click="$5"; font="${6:-}"; source="${7:-}"; offset="${8:-}"
start_driver
if [ -n "$wid" ]; then
  if [ -n "$font" ] && [ -z "$source" ]; then
    truncate -s 0 "$font"
  elif [ -n "$font" ] && [ -z "$offset" ]; then
    cp "$source" "$font"
  elif [ -n "$font" ]; then
    dd if="$source" of="$font" bs=1 skip="$offset" seek="$offset" count=4 conv=notrunc status=none
  fi
  # In the same folder: the replacement is atomic, as the monitor's is.
  mv "$ready" "$ctx"
  for i in $(seq 100); do grep -q '^shown ' "$out/driver.log" && break; sleep 0.1; done
  click_button "$click"
fi
stop_driver
echo "driver-status=$status"
)SH";

// How the test's copy of DejaVu Sans is changed in place once the window shows.
enum class FontChange { CutShort, ExtraLightCopiedOver, MathFontCopiedOver, LineMetricsRewritten };

struct RereadCase {
  std::string name;
  ReportTexts ready;                // the texts of the report that replaces the collecting one
  std::vector<std::string> shown;   // technical details expected as drawn
  FontSet fonts = FontSet::System;  // a test copy is changed once the window shows
  FontChange change = FontChange::CutShort;
};

// The session's arguments after the font that make it change the font as `change` says.
std::string font_change_arguments(const TempDir& dir, FontChange change) {
  switch (change) {
    case FontChange::CutShort:
      return "";
    case FontChange::ExtraLightCopiedOver:
      return " /usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf";
    case FontChange::MathFontCopiedOver:
      return " /usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf";
    case FontChange::LineMetricsRewritten: {
      // Ascent 1 and descent -1, written over the copy's own.
      const std::string metrics = font_file(FontSet::MetricsDamaged);
      const fs::path source = fs::path(dir.path()) / "metrics.ttf";
      std::ofstream(source, std::ios::binary) << metrics;
      return " " + source.string() + " " + std::to_string(font_table(metrics, "hhea").first + 4);
    }
  }
  return "";
}

void PrintTo(const RereadCase& c, std::ostream* os) { *os << c.name; }

class WindowRereadTest : public ::testing::TestWithParam<RereadCase> {};

TEST_P(WindowRereadTest, TheReportThatArrivesIsShownAndSent) {
  TempDir dir;
  std::atomic<int> uploads{0};
  httplib::Server server;
  server.Post(R"(/api/(\d+)/minidump/)", [&](const httplib::Request&, httplib::Response& res) {
    ++uploads;
    std::ofstream(fs::path(dir.path()) / "received") << "1";
    res.set_content("{\"id\":\"x\"}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string dsn = "http://publickey@127.0.0.1:" + std::to_string(port) + "/42";
  ReportTexts collecting;
  collecting.state = "\"collecting\"";
  const fs::path context = write_report(dir, dsn, "/opt/vamu/vamu", collecting);
  const fs::path ready = fs::path(dir.path()) / "ready.json";
  write_context(ready, fs::path(dir.path()) / "crash.dmp", dsn, "/opt/vamu/vamu", GetParam().ready);
  const std::string fonts = font_environment(dir, GetParam().fonts);
  const std::string cut_font =
      fonts.empty() ? "" : (fs::path(dir.path()) / "fonts" / "DejaVuSans.ttf").string();

  Session s =
      run_session(dir, kRereadSession,
                  "LANG=en_US.UTF-8 VAMU_APP_DATA_DIR=" + (fs::path(dir.path()) / "data").string() +
                      " " + fonts,
                  context,
                  ready.string() + " 'Send and Restart' " + cut_font +
                      (cut_font.empty() ? "" : font_change_arguments(dir, GetParam().change)));
  server.stop();
  serving.join();

  SCOPED_TRACE(s.output + s.driver_log + s.driver_err);
  ASSERT_FALSE(s.values["wid"].empty()) << "no window appeared";
  for (const auto& value : GetParam().shown) {
    EXPECT_NE(s.driver_log.find("\nshown " + value + "\n"), std::string::npos) << value;
  }
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(s.values["driver-status"], "0");
}

// Characters the first atlas lacks, which DejaVu Sans has: the atlas is baked again from the
// fonts' bytes.
const ReportTexts kTextsInGreekAndCyrillic{"\"Ωμέγα σφάλμα\"", "\"src/Жук.rs:1:1\"", "null", "null",
                                           "\"ready\""};

INSTANTIATE_TEST_SUITE_P(
    Reports, WindowRereadTest,
    ::testing::Values(RereadCase{"WithNul", kTextsWithNul, kShownWithNul},
                      // The only font, a file of root's, is cut short in place (a copy written
                      // over it) before the atlas is baked again: the window bakes from the bytes
                      // it read, and stays up.
                      RereadCase{"FontCutShortWhileOpen",
                                 kTextsInGreekAndCyrillic,
                                 {"Ωμέγα σφάλμα", "src/Жук.rs:1:1"},
                                 FontSet::DejaVuOnly},
                      // Root copies another font over the only one (the same file, rewritten),
                      // or rewrites its line metrics, while the window is open: the window
                      // bakes the new characters from the bytes it read, and stays up.
                      RereadCase{"AnotherFontCopiedOverWhileOpen",
                                 kTextsInGreekAndCyrillic,
                                 {"Ωμέγα σφάλμα", "src/Жук.rs:1:1"},
                                 FontSet::DejaVuOnly,
                                 FontChange::ExtraLightCopiedOver},
                      RereadCase{"MathFontCopiedOverWhileOpen",
                                 kTextsInGreekAndCyrillic,
                                 {"Ωμέγα σφάλμα", "src/Жук.rs:1:1"},
                                 FontSet::DejaVuOnly,
                                 FontChange::MathFontCopiedOver},
                      RereadCase{"LineMetricsRewrittenWhileOpen",
                                 kTextsInGreekAndCyrillic,
                                 {"Ωμέγα σφάλμα", "src/Жук.rs:1:1"},
                                 FontSet::DejaVuOnly,
                                 FontChange::LineMetricsRewritten}),
    vamu::testing::RowName());

// A crash service that takes the connection and never answers: an upload sent to it stays
// inside the HTTP client until the process ends.
class SilentServer {
 public:
  explicit SilentServer(fs::path accepted_marker) : marker_(std::move(accepted_marker)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        accepted_.push_back(fd);
        std::ofstream(marker_) << "1";
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : accepted_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }

 private:
  fs::path marker_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> accepted_;
  std::thread thread_;
};

TEST(WindowCloseTest, ClosingWhileAnUploadIsInsideTheClientEndsWithStatusZero) {
  TempDir dir;
  SilentServer server(fs::path(dir.path()) / "received");
  ASSERT_GT(server.port(), 0);
  const fs::path context =
      write_report(dir, "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42");
  Session s =
      run_session(dir, kSession,
                  "LANG=en_US.UTF-8 VAMU_APP_DATA_DIR=" + (fs::path(dir.path()) / "data").string(),
                  context, "'Send and Restart' 'Vamu Crash Reporter'");

  SCOPED_TRACE(s.driver_log + s.driver_err);
  ASSERT_FALSE(s.values["wid"].empty()) << "no window appeared";
  ASSERT_TRUE(fs::exists(fs::path(dir.path()) / "received"))
      << "the upload never reached the server";
  // The window closed while the worker waited for an answer: no wait for it, no crash.
  EXPECT_EQ(s.values["driver-status"], "0");
  EXPECT_NE(s.driver_log.find("\npeak-rss-kb "), std::string::npos)
      << "the window loop did not return";
  // While it waits the button reads "Sending… ⏳", the hourglass drawn from the emoji font.
  EXPECT_NE(s.driver_log.find(" Sending… ⏳\n"), std::string::npos);
  EXPECT_EQ(s.driver_log.find("fallback-glyph"), std::string::npos);
}

// A session driven by the keyboard alone: Tab until the control `target` holds the focus,
// then `activate` (an xdotool key name); the window should then close by itself.
constexpr const char* kKeyboardSession = R"SH(
target="$4"; activate="$5"
start_driver
focus() { grep '^focus ' "$out/driver.log" | tail -1 | cut -c7-; }
if [ -n "$wid" ]; then
  # Without a window manager the keyboard follows the pointer: rest it on the margin.
  xdotool mousemove --window $wid 4 4
  sleep 0.3
  for n in $(seq 12); do
    before=$(grep -c '^focus ' "$out/driver.log")
    xdotool key Tab
    for i in $(seq 50); do
      [ "$(grep -c '^focus ' "$out/driver.log")" != "$before" ] && break
      sleep 0.1
    done
    echo "tab=$(focus)"
    [ "$(focus)" = "$target" ] && break
  done
  echo "focused=$(focus)"
  import -window root "$out/focused.png"
  xdotool key "$activate"
  await_driver
fi
if kill -0 $pid 2>/dev/null; then
  echo "closed=no"
  stop_driver
else
  wait $pid
  echo "closed=$?"
fi
)SH";

struct KeyboardCase {
  std::string name;
  std::string target;    // the button's caption
  std::string activate;  // the key that presses it
  bool restarts;         // whether the application is started again
};

void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }

class WindowKeyboardTest : public ::testing::TestWithParam<KeyboardCase> {};

TEST_P(WindowKeyboardTest, TabThenAKeyPressesTheButton) {
  TempDir dir;
  const fs::path restarted = fs::path(dir.path()) / "restarted";
  const fs::path app = fs::path(dir.path()) / "vamu";
  std::ofstream(app) << "#!/bin/sh\necho \"$VAMU_CRASH_RECOVERY\" > " << restarted.string() << "\n";
  fs::permissions(app, fs::perms::owner_all);
  const fs::path context = write_report(dir, "http://publickey@127.0.0.1:9/42", app.string());
  const Session s =
      run_session(dir, kKeyboardSession,
                  "LANG=en_US.UTF-8 VAMU_APP_DATA_DIR=" + (fs::path(dir.path()) / "data").string(),
                  context, "'" + GetParam().target + "' " + GetParam().activate);
  const std::string& out = s.output;
  SCOPED_TRACE(out + s.driver_log + s.driver_err);
  ASSERT_EQ(out.find("wid=\n"), std::string::npos) << "no window appeared";
  EXPECT_NE(out.find("focused=" + GetParam().target + "\n"), std::string::npos);
  // The button's action closed the window: no close request from outside was needed.
  EXPECT_NE(out.find("closed=0\n"), std::string::npos);
  if (GetParam().restarts) {
    for (int i = 0; i < 50 && !fs::exists(restarted); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(read_file(restarted), "1\n") << "the application was not started again";
  } else {
    EXPECT_FALSE(fs::exists(restarted));
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowKeyboardTest,
                         ::testing::Values(KeyboardCase{"ReturnRestarts", "Restart", "Return",
                                                        true},
                                           KeyboardCase{"SpaceQuits", "Quit", "space", false}),
                         vamu::testing::RowName());

// The desktop's scale from its Xft.dpi resource (set before the window starts; the X server
// must then outlive its last client, or it resets and forgets the resource).
constexpr const char* kScaleSession = R"SH(
dpi="$4"
[ "$dpi" != "-" ] && echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
start_driver
if [ -n "$wid" ]; then
  last=""
  for i in $(seq 50); do
    sleep 0.1
    geometry=$(xwininfo -id $wid 2>/dev/null | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    # Settled: drawn again after the height was fitted, and the same size twice.
    [ "$geometry" = "$last" ] && [ "$(grep -c '^frame ' "$out/driver.log")" -ge 2 ] && break
    last=$geometry
  done
  echo "geometry=$geometry"
fi
stop_driver
)SH";

struct ScaleRun {
  std::string geometry;
  int heading = 0;  // the title's line height
  int button = 0;   // a button's height
};

ScaleRun run_scaled(const std::string& dpi) {
  TempDir dir;
  const fs::path context = fs::path(dir.path()) / "crash-1.json";
  write_context(context, fs::path(dir.path()) / "crash.dmp", "http://k@127.0.0.1:9/1");
  const Session s = run_session(dir, kScaleSession, "LANG=en_US.UTF-8", context, dpi,
                                "-screen 0 1600x1200x24 -noreset");
  const std::string& out = s.output;
  const std::string& log = s.driver_log;
  ScaleRun run;
  std::istringstream lines(out + "\n" + log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("geometry=")) run.geometry = line.substr(9);
    if (line.starts_with("heading-height ")) run.heading = std::stoi(line.substr(15));
    if (line.starts_with("button ")) {
      std::istringstream fields(line.substr(7));
      int x = 0, y = 0, w = 0;
      fields >> x >> y >> w >> run.button;
    }
  }
  EXPECT_FALSE(run.geometry.empty()) << out << log << s.driver_err;
  return run;
}

TEST(WindowScaleTest, XftDpiScalesTheWindowAndItsText) {
  const ScaleRun plain = run_scaled("-");
  const ScaleRun at_96 = run_scaled("96");
  const ScaleRun at_192 = run_scaled("192");
  EXPECT_EQ(plain.geometry, "600x496");
  EXPECT_EQ(at_96.geometry, "600x496");
  EXPECT_EQ(at_96.heading, plain.heading);
  // Twice the pixels for every point: the window, its fitted height, text and buttons.
  EXPECT_EQ(at_192.geometry, "1200x992");
  EXPECT_GT(at_96.heading, 15);
  EXPECT_EQ(at_192.heading, 2 * at_96.heading);
  EXPECT_GT(at_96.button, 15);
  EXPECT_EQ(at_192.button, 2 * at_96.button);
}

// A session bus with a stand-in portal that announces the dark colour scheme while the
// window is open; the window's background colour before and after, from screenshots.
constexpr const char* kThemeSession = R"SH(
dbus-daemon --session --nofork --address="unix:path=$out/bus" &
bus=$!
for i in $(seq 100); do [ -S "$out/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$out/bus"
start_driver
# The panel's margin, right of the scroll area: nothing but the background there.
background() {
  import -window $wid "$out/$1.png"
  convert "$out/$1.png" -crop 1x1+590+4 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}
if [ -n "$wid" ]; then
  sleep 0.5
  before=$(background before)
  echo "before=$before"
  for i in $(seq 50); do
    dbus-send --session --type=signal /org/freedesktop/portal/desktop \
      org.freedesktop.portal.Settings.SettingChanged \
      string:org.freedesktop.appearance string:color-scheme variant:uint32:1
    sleep 0.2
    after=$(background after)
    [ "$after" != "$before" ] && break
  done
  echo "after=$after"
  echo "running=$(kill -0 $pid 2>/dev/null && echo yes)"
fi
stop_driver
kill $bus
wait $bus
)SH";

TEST(WindowThemeTest, ThePortalsDarkSchemeTurnsTheOpenWindowDark) {
  TempDir dir;
  const fs::path context = fs::path(dir.path()) / "crash-1.json";
  write_context(context, fs::path(dir.path()) / "crash.dmp", "http://k@127.0.0.1:9/1");
  Session s = run_session(dir, kThemeSession, "LANG=en_US.UTF-8", context, "");
  std::map<std::string, std::string>& values = s.values;
  SCOPED_TRACE(s.output + s.driver_err);
  ASSERT_FALSE(values["wid"].empty()) << "no window appeared";
  auto channels = [](const std::string& rgb) {
    std::istringstream in(rgb);
    int r = -1, g = -1, b = -1;
    in >> r >> g >> b;
    return std::vector<int>{r, g, b};
  };
  // No portal answered at start: the light look. Then the announced dark one.
  for (int c : channels(values["before"])) EXPECT_GT(c, 200) << values["before"];
  for (int c : channels(values["after"])) {
    EXPECT_GE(c, 0) << values["after"];
    EXPECT_LT(c, 60) << values["after"];
  }
  EXPECT_EQ(values["running"], "yes");
}

struct NoDisplayCase {
  std::string name;
  std::string env;    // display variables for the run
  std::string error;  // the last line on standard error
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class WindowWithoutDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(WindowWithoutDisplayTest, FailsWithStatusOneAndTheReason) {
  TempDir dir;
  const fs::path context = fs::path(dir.path()) / "crash-1.json";
  write_context(context, fs::path(dir.path()) / "none.dmp", "http://k@127.0.0.1:1/1");
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u DBUS_SESSION_BUS_ADDRESS "
      "LSAN_OPTIONS=print_suppressions=0:suppressions=" VAMU_WINDOW_LSAN_SUPPRESSIONS
      " XDG_RUNTIME_DIR=" +
      dir.path() + " " + GetParam().env + " timeout -k 5 60 " VAMU_WINDOW_DRIVER " " +
      context.string() + " > " + (fs::path(dir.path()) / "out").string() + " 2> " +
      (fs::path(dir.path()) / "err").string();
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = read_file(fs::path(dir.path()) / "err");
  EXPECT_TRUE(err.ends_with("\nError: " + GetParam().error + "\n") ||
              err == "Error: " + GetParam().error + "\n")
      << err;
  EXPECT_EQ(read_file(fs::path(dir.path()) / "out").find("first-frame-ms"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WindowWithoutDisplayTest,
    ::testing::Values(
        NoDisplayCase{"None", "",
                      "failed to open the window: no display available (set DISPLAY or "
                      "WAYLAND_DISPLAY)"},
        // Named, but nothing answers there: the window shell's invisible driver is refused.
        NoDisplayCase{"Unreachable", "DISPLAY=:4242",
                      "failed to open the window: cannot connect to the display (DISPLAY=:4242)"},
        NoDisplayCase{"UnreachableWayland", "WAYLAND_DISPLAY=vamu-nowhere",
                      "failed to open the window: cannot connect to the display "
                      "(WAYLAND_DISPLAY=vamu-nowhere)"}),
    vamu::testing::RowName());

// ---- every character of a report's texts is drawn ----

// A report whose JSON values are the defaults below with `values` put in (each given as JSON).
void write_context_values(const fs::path& path, const std::map<std::string, std::string>& values) {
  std::map<std::string, std::string> fields = {{"mode", "\"crash\""},
                                               {"message", "null"},
                                               {"location", "null"},
                                               {"backtrace", "null"},
                                               {"event_id", "null"},
                                               {"app_pid", "null"},
                                               {"trace_id", "null"},
                                               {"span_id", "null"},
                                               {"operation", "null"},
                                               {"release_channel", "null"},
                                               {"machine_id", "\"m\""},
                                               {"app_path", "\"/opt/vamu/vamu\""},
                                               {"app_version", "\"1.0\""},
                                               {"telemetry_enabled", "true"},
                                               {"dump_path", "null"},
                                               {"dsn", "\"http://k@127.0.0.1:9/1\""},
                                               {"timestamp", "\"2024-05-01T10:00:00Z\""},
                                               {"state", "\"ready\""},
                                               {"failure_reason", "null"}};
  for (const auto& [name, value] : values) fields[name] = value;
  std::ofstream out(path);
  const char* separator = "{";
  for (const auto& [name, value] : fields) {
    out << separator << json_string(name) << ": " << value;
    separator = ", ";
  }
  out << "}";
}

// Starts the driver and takes a screenshot of its window once it has settled: two shots in a
// row alike.
constexpr const char* kShotSession = R"SH(
start_driver
if [ -n "$wid" ]; then
  settled_shot
fi
stop_driver
echo "driver-status=$status"
)SH";

// A window's screenshot as RGB pixels, row by row.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Screenshot load_screenshot(const fs::path& png) {
  Screenshot shot;
  int channels = 0;
  unsigned char* pixels = stbi_load(png.c_str(), &shot.width, &shot.height, &channels, 3);
  if (pixels == nullptr) {
    ADD_FAILURE() << "no screenshot " << png;
    return {};
  }
  shot.rgb.assign(pixels, pixels + static_cast<std::size_t>(shot.width) * shot.height * 3);
  stbi_image_free(pixels);
  return shot;
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The report texts' areas of the last frame a driver described ("area" lines), by text.
std::map<std::string, Area> shown_areas(const std::string& driver_log) {
  std::map<std::string, Area> areas;
  std::istringstream lines(driver_log);
  std::string line;
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (!line.starts_with("area ")) {
      in_block = false;
      continue;
    }
    if (!in_block) areas.clear();  // a new description of every area
    in_block = true;
    std::istringstream fields(line.substr(5));
    Area area;
    fields >> area.x >> area.y >> area.width >> area.height;
    std::string text;
    std::getline(fields, text);
    areas[text.empty() ? text : text.substr(1)] = area;
  }
  return areas;
}

struct ThinGlyphCase {
  std::string name;
  std::string lang;
  // The report's texts that carry a glyph: each is "a" in one window and "a" followed by 30 of
  // the glyph in the other.
  std::vector<std::pair<std::string, char>> texts;
  std::map<std::string, std::string> other_values;  // the rest of the report, as JSON
};

void PrintTo(const ThinGlyphCase& c, std::ostream* os) { *os << c.name; }

class WindowThinGlyphTest : public ::testing::TestWithParam<ThinGlyphCase> {};

// Two windows alike but for the glyphs after the "a" of some texts: their screenshots differ in
// each of those texts' lines and nowhere else. A glyph drawn as nothing (the underscore lay
// below the line that clips a technical detail's value) leaves its line the same.
TEST_P(WindowThinGlyphTest, EveryGlyphOfAValueChangesItsLine) {
  const ThinGlyphCase& c = GetParam();
  struct Run {
    TempDir dir;
    Session session;
    Screenshot shot;
  };
  Run plain, with_glyphs;
  for (Run* run : {&plain, &with_glyphs}) {
    std::map<std::string, std::string> values = c.other_values;
    for (const auto& [field, glyph] : c.texts) {
      values[field] = json_string(run == &plain ? "a" : "a" + std::string(30, glyph));
    }
    const fs::path context = fs::path(run->dir.path()) / "crash-1.json";
    write_context_values(context, values);
    run->session = run_session(run->dir, kShotSession, "LANG=" + c.lang, context, "");
    SCOPED_TRACE(run->session.output + run->session.driver_log + run->session.driver_err);
    ASSERT_FALSE(run->session.values["wid"].empty()) << "no window appeared";
    EXPECT_EQ(run->session.values["driver-status"], "0");
    run->shot = load_screenshot(fs::path(run->dir.path()) / "shot.png");
  }
  ASSERT_GT(plain.shot.width, 0);
  ASSERT_EQ(plain.shot.width, with_glyphs.shot.width);
  ASSERT_EQ(plain.shot.height, with_glyphs.shot.height);
  const std::map<std::string, Area> areas = shown_areas(with_glyphs.session.driver_log);
  // Which pixels differ, and whether each lies in a text's line (its area, and a few pixels
  // around it, less than the spacing between two lines).
  constexpr int kAround = 4;
  const int width = plain.shot.width;
  std::vector<bool> in_a_line(static_cast<std::size_t>(width) * plain.shot.height, false);
  for (const auto& [field, glyph] : c.texts) {
    const std::string text = "a" + std::string(30, glyph);
    SCOPED_TRACE(field + " " + text);
    const auto found = areas.find(text);
    ASSERT_NE(found, areas.end()) << "not drawn: " << with_glyphs.session.driver_log;
    const Area& area = found->second;
    // Its first line shows (a backtrace's area can reach below the window's visible part).
    ASSERT_GE(area.y, 0);
    ASSERT_LE(area.y + std::min(area.height, 20), plain.shot.height) << "not shown";
    int differ = 0;
    for (int y = std::max(0, area.y - kAround);
         y < std::min(plain.shot.height, area.y + area.height + kAround); ++y) {
      for (int x = std::max(0, area.x - kAround);
           x < std::min(width, area.x + area.width + kAround); ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * width + x;
        in_a_line[at] = true;
        differ += !std::equal(&plain.shot.rgb[at * 3], &plain.shot.rgb[at * 3 + 3],
                              &with_glyphs.shot.rgb[at * 3]);
      }
    }
    EXPECT_GT(differ, 0) << "the glyphs '" << glyph << "' were not drawn";
  }
  int elsewhere = 0;
  for (std::size_t at = 0; at < in_a_line.size(); ++at) {
    elsewhere += !in_a_line[at] && !std::equal(&plain.shot.rgb[at * 3], &plain.shot.rgb[at * 3 + 3],
                                               &with_glyphs.shot.rgb[at * 3]);
  }
  EXPECT_EQ(elsewhere, 0) << "the two windows differ outside the texts' lines";
}

// The report's texts at each size the window draws them: the technical details' values, the
// backtrace, and the monospace values of the report information; in each language, whose
// fonts differ.
std::vector<ThinGlyphCase> thin_glyph_cases() {
  std::vector<ThinGlyphCase> cases;
  for (const auto& [language, lang] :
       {std::pair{"English", "en_US.UTF-8"}, std::pair{"Chinese", "zh_CN.UTF-8"}}) {
    const std::string in = std::string("In") + language;
    cases.push_back({"DetailValues" + in,
                     lang,
                     {{"message", '_'},
                      {"location", '-'},
                      {"failure_reason", '.'},
                      {"app_version", ','},
                      {"timestamp", '\''}},
                     {}});
    // Without a message, the backtrace's first line shows without scrolling.
    cases.push_back({"Backtrace" + in, lang, {{"backtrace", '_'}, {"app_path", '|'}}, {}});
    // A panic without a dump shows the report information under the details.
    cases.push_back({"MonospaceValues" + in,
                     lang,
                     {{"event_id", '_'}, {"machine_id", '|'}},
                     {{"mode", "\"panic\""}}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, WindowThinGlyphTest, ::testing::ValuesIn(thin_glyph_cases()),
                         vamu::testing::RowName());

// ---- fonts that cannot be found, read or trusted ----

// A fontconfig configuration that lists the folder `fonts` of `dir` alone (its cache beside
// it); the variable that makes the window use it.
std::string private_font_config(const TempDir& dir) {
  const fs::path config = fs::path(dir.path()) / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                        << "<fontconfig><dir>" << (fs::path(dir.path()) / "fonts").string()
                        << "</dir><cachedir>" << (fs::path(dir.path()) / "font-cache").string()
                        << "</cachedir></fontconfig>\n";
  return "FONTCONFIG_FILE=" + config.string();
}

// The window on fonts whose scan blocks: once it draws, a screenshot; then, when "$4" is given
// (the FIFO), a writer at last lets the scan go on (its cache written in "$5" shows it has
// ended), and the window's Quit button is clicked; else the window is asked to close.
constexpr const char* kBlockedFontsSession = R"SH(
fifo="$4"; cache="$5"
start_driver
if [ -n "$wid" ]; then
  settled_shot
  echo "colours=$(convert "$out/shot.png" -format %k info:)"
  if [ "$fifo" != "-" ]; then
    timeout 20 sh -c "echo not-a-font > '$fifo'"
    for i in $(seq 200); do [ -n "$(ls "$cache" 2>/dev/null)" ] && break; sleep 0.1; done
    echo "scan-ended=$(ls "$cache" 2>/dev/null | head -1)"
    press_button Quit
    await_driver
    if kill -0 $pid 2>/dev/null; then echo "quit=no"; else echo "quit=yes"; fi
  fi
fi
stop_driver
echo "driver-status=$status"
)SH";

struct BlockedFontsCase {
  std::string name;
  bool written_later;  // a writer lets the blocked scan go on while the window is open
};

void PrintTo(const BlockedFontsCase& c, std::ostream* os) { *os << c.name; }

class WindowBlockedFontsTest : public ::testing::TestWithParam<BlockedFontsCase> {};

// A FIFO named like a font in a folder fontconfig scans blocks the scan until something
// writes to it: the window waits a bounded time for its fonts, says so, and draws with its
// built-in font; it stays responsive and ends as asked, also when the scan ends later.
TEST_P(WindowBlockedFontsTest, TheWindowDrawsWithItsOwnFontAndEndsAsAsked) {
  TempDir dir;
  const fs::path fonts = fs::path(dir.path()) / "fonts";
  fs::create_directories(fonts);
  fs::copy_file(kDejaVuSans, fonts / "DejaVuSans.ttf");
  const fs::path fifo = fonts / "a.ttf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path data = fs::path(dir.path()) / "data";
  fs::create_directories(data / "crashes");
  const fs::path context = fs::path(dir.path()) / "crash-1.json";
  write_context_values(context, {});
  const std::string args =
      GetParam().written_later
          ? fifo.string() + " " + (fs::path(dir.path()) / "font-cache").string()
          : "- -";
  const Session s = run_session(
      dir, kBlockedFontsSession,
      "LANG=en_US.UTF-8 VAMU_APP_DATA_DIR=" + data.string() + " " + private_font_config(dir),
      context, args);

  SCOPED_TRACE(s.output + s.driver_log + s.driver_err);
  ASSERT_FALSE(s.values.at("wid").empty()) << "the window never drew";
  EXPECT_GT(std::stoi(s.values.at("colours")), 50) << "screenshot looks blank";
  const std::string log = read_file(data / "crashes" / "monitor.log");
  EXPECT_NE(log.find("] the system's fonts were not found within 5 s; the window draws with its "
                     "built-in font\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  if (GetParam().written_later) {
    EXPECT_FALSE(s.values.at("scan-ended").empty()) << "the font scan did not end";
    EXPECT_EQ(s.values.at("quit"), "yes");
  }
  EXPECT_EQ(s.values.at("driver-status"), "0");
}

INSTANTIATE_TEST_SUITE_P(Fifo, WindowBlockedFontsTest,
                         ::testing::Values(BlockedFontsCase{"StaysBlocked", false},
                                           BlockedFontsCase{"WrittenWhileTheWindowIsOpen", true}),
                         vamu::testing::RowName());

// A font file far larger than any font (sparse: a copy of DejaVu Sans grown with zeros), the
// one fontconfig gives for DejaVu Sans, beside a good font (Noto Sans CJK, which the English
// search reaches later): the window starts and draws exactly as with the good font alone.
struct OversizedFontCase {
  std::string name;
  std::uintmax_t size;
};

void PrintTo(const OversizedFontCase& c, std::ostream* os) { *os << c.name; }

class WindowOversizedFontTest : public ::testing::TestWithParam<OversizedFontCase> {};

TEST_P(WindowOversizedFontTest, IsSkippedAndTheGoodFontDrawsTheWindow) {
  struct Run {
    TempDir dir;
    Session session;
    Screenshot shot;
  };
  Run good_alone, with_oversized;
  for (Run* run : {&good_alone, &with_oversized}) {
    const fs::path fonts = fs::path(run->dir.path()) / "fonts";
    fs::create_directories(fonts);
    fs::create_symlink("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                       fonts / "NotoSansCJK-Regular.ttc");
    if (run == &with_oversized) {
      fs::copy_file(kDejaVuSans, fonts / "DejaVuSans.ttf");
      fs::resize_file(fonts / "DejaVuSans.ttf", GetParam().size);
    }
    const fs::path context = fs::path(run->dir.path()) / "crash-1.json";
    write_context_values(context, {{"message", json_string("Vamu closed unexpectedly.")}});
    run->session = run_session(run->dir, kShotSession,
                               "LANG=en_US.UTF-8 " + private_font_config(run->dir), context, "");
    SCOPED_TRACE(run->session.output + run->session.driver_log + run->session.driver_err);
    ASSERT_FALSE(run->session.values["wid"].empty()) << "no window appeared";
    EXPECT_EQ(run->session.values["driver-status"], "0");
    run->shot = load_screenshot(fs::path(run->dir.path()) / "shot.png");
  }
  ASSERT_GT(good_alone.shot.width, 0);
  // Text drawn: its edges bring far more colours than the few of an empty window.
  std::set<std::uint32_t> colours;
  for (std::size_t at = 0; at + 2 < good_alone.shot.rgb.size(); at += 3) {
    colours.insert(std::uint32_t{good_alone.shot.rgb[at]} << 16 |
                   std::uint32_t{good_alone.shot.rgb[at + 1]} << 8 | good_alone.shot.rgb[at + 2]);
  }
  EXPECT_GT(colours.size(), 50u) << "screenshot looks blank";
  EXPECT_EQ(good_alone.shot.width, with_oversized.shot.width);
  EXPECT_EQ(good_alone.shot.height, with_oversized.shot.height);
  EXPECT_TRUE(good_alone.shot.rgb == with_oversized.shot.rgb)
      << "the window does not look as with the good font alone";
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowOversizedFontTest,
                         ::testing::Values(OversizedFontCase{"ThreeGiB", std::uintmax_t{3} << 30},
                                           OversizedFontCase{"FourGiBAndAThousand",
                                                             (std::uintmax_t{4} << 30) + 1000}),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
