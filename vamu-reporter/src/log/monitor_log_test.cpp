/*
 * Runs monitor_log, window_log, append_log_line and window_log_target in child processes and
 * compares the child's output and the text of the log file with exact expectations. The data root
 * follows from VAMU_APP_DATA_DIR, XDG_DATA_HOME and HOME, so the tests of the two loggers and of
 * the target hand those variables to the child. Time stamps differ from run to run, so new file
 * lines go through logged_messages, which checks the form of the stamp and leaves the message to
 * compare. The tests make the crashes directory themselves, since opening the log creates a file
 * but no directory.
 */
#include "vamu-reporter/src/log/monitor_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "data_dirs/app_identifier.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/log/log_line.h"

namespace vamu {
namespace {

using testing::EnvSetting;
using testing::path_exists;
using testing::read_file;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;

// getline drops each newline and gives no empty line after the last one: "a\nb\n" becomes {"a",
// "b"}, and empty text gives no lines. An unterminated tail still counts as a line, so callers
// that care must check the last byte themselves.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The messages of the file's lines, each checked to carry its RFC 3339 UTC time.
std::vector<std::string> logged_messages(const std::string& file_text) {
  // Group 1 is the optional fraction of a second and group 2 the message. Only the "Z" suffix is
  // accepted, so a local time with an offset fails.
  static const std::regex kLine(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z\] (.*))");
  // split_lines would hide a missing final newline, so it is checked on the raw text.
  EXPECT_TRUE(file_text.empty() || file_text.back() == '\n');
  std::vector<std::string> messages;
  for (const auto& line : split_lines(file_text)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    // After a failed match m is empty; the whole line is kept instead, so the caller's comparison
    // still shows it and the count of lines stays right.
    messages.push_back(m.size() > 2 ? m[2].str() : line);
  }
  return messages;
}

// Both loggers write the same two lines when there is a data root; they differ only in what
// standard error gets without one.
enum class Logger { Monitor, Window };

// One row holds the state before the run, the messages to log, and the exact standard error and
// new file lines that must follow.
struct LogCase {
  const char* name;
  Logger logger;
  bool with_root;           // VAMU_APP_DATA_DIR names the temporary root
  bool with_crashes;        // the root has its crashes directory
  std::string old_content;  // existing monitor.log content ("" = no file)
  std::vector<std::string> messages;
  // May contain "$BASE", which stands for a path known only once the temporary directory exists;
  // the test fills it in before comparing.
  std::string expected_stderr;
  std::vector<std::string> expected_file;  // messages of the new lines
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogCaseTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogCaseTest, StderrAndFileLines) {
  const auto& c = GetParam();
  TempDir tmp;
  const std::string root = tmp / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  if (c.with_crashes) {
    ASSERT_EQ(::mkdir((root + "/crashes").c_str(), 0755), 0);
  }
  const std::string log = root + "/crashes/monitor.log";
  // Without old content no file is made, so the logger has to create it.
  if (!c.old_content.empty()) write_file(log, c.old_content);

  std::vector<EnvSetting> env{{"HOME", tmp.path()}};
  if (c.with_root) {
    env.emplace_back("VAMU_APP_DATA_DIR", root);
    // Points away from the root, so the expected file can only be reached through
    // VAMU_APP_DATA_DIR.
    env.emplace_back("XDG_DATA_HOME", tmp / "xdg");
  } else {
    // A base directory that is not UTF-8: no data root at all.
    env.emplace_back("VAMU_APP_DATA_DIR", std::nullopt);
    env.emplace_back("XDG_DATA_HOME", tmp / "\xff");
  }
  // One child logs all the messages of a row, so a row with two also shows that the second line
  // lands after the first.
  const auto out = run_in_child(env, [&] {
    for (const auto& m : c.messages) {
      if (c.logger == Logger::Monitor) {
        monitor_log(m);
      } else {
        window_log(m);
      }
    }
  });
  ASSERT_EQ(out.exit_status, 0);

  std::string expected_err = c.expected_stderr;
  // The byte \xff is never valid UTF-8, so the error message shows U+FFFD (EF BF BD) in its place,
  // followed by the application's own directory name.
  const std::string base = tmp / "\xEF\xBF\xBD/" + std::string(app_identifier());
  for (auto pos = expected_err.find("$BASE"); pos != std::string::npos;
       pos = expected_err.find("$BASE")) {
    // 5 is the length of "$BASE". The loop ends because the inserted path does not contain that
    // word again.
    expected_err.replace(pos, 5, base);
  }
  EXPECT_EQ(out.err, expected_err);

  // With nothing logged to the file and nothing there before, the file must be absent, not merely
  // empty, and a missing crashes directory must stay missing.
  if (c.expected_file.empty() && c.old_content.empty()) {
    EXPECT_FALSE(path_exists(log));
    if (!c.with_crashes) {
      EXPECT_FALSE(path_exists(root + "/crashes"));
    }
    return;
  }
  const std::string text = read_file(log);
  // The old bytes must still lead the file, which shows appending and not truncation. This has to
  // be an ASSERT: substr below throws if the text is shorter than the old content.
  ASSERT_EQ(text.substr(0, c.old_content.size()), c.old_content);
  EXPECT_EQ(logged_messages(text.substr(c.old_content.size())), c.expected_file);
}

// With a root, the window's row expects the monitor's prefix, because both loggers end in
// append_log_line. Without one, only monitor_log adds the reason in brackets, and window_log uses
// the shorter prefix.
INSTANTIATE_TEST_SUITE_P(
    Loggers, LogCaseTest,
    ::testing::Values(
        LogCase{"MonitorAppends",
                Logger::Monitor,
                true,
                true,
                "",
                {"monitor started"},
                "vamu-reporter monitor: monitor started\n",
                {"monitor started"}},
        LogCase{"TwoMessagesInOrderAfterOldContent",
                Logger::Monitor,
                true,
                true,
                "[2024-01-01T00:00:00Z] earlier\n",
                {"first", "second: with colon"},
                "vamu-reporter monitor: first\nvamu-reporter monitor: second: with colon\n",
                {"first", "second: with colon"}},
        LogCase{"ChineseMessage",
                Logger::Monitor,
                true,
                true,
                "",
                {"\xE5\xB4\xA9\xE6\xBA\x83"},
                "vamu-reporter monitor: \xE5\xB4\xA9\xE6\xBA\x83\n",
                {"\xE5\xB4\xA9\xE6\xBA\x83"}},
        LogCase{"NoCrashesDirectoryCreatesNothing",
                Logger::Monitor,
                true,
                false,
                "",
                {"lost line"},
                "vamu-reporter monitor: lost line\n",
                {}},
        LogCase{"MonitorWithoutRoot",
                Logger::Monitor,
                false,
                false,
                "",
                {"no root here"},
                "vamu-reporter monitor: no root here (monitor log unavailable: base app data "
                "directory is not valid UTF-8: $BASE)\n",
                {}},
        LogCase{"WindowAppendsWithMonitorPrefix",
                Logger::Window,
                true,
                true,
                "",
                {"failed to terminate app"},
                "vamu-reporter monitor: failed to terminate app\n",
                {"failed to terminate app"}},
        LogCase{"WindowWithoutRoot",
                Logger::Window,
                false,
                false,
                "",
                {"quiet"},
                "vamu-reporter: quiet\n",
                {}}),
    vamu::testing::RowName());

// A regular file named crashes makes the open of crashes/monitor.log fail. The line still appears
// because append_log_line writes to standard error before it opens the file.
TEST(AppendLogLineTest, StderrLineSurvivesUnwritableFile) {
  TempDir tmp;
  write_file(tmp / "crashes", "a file where the directory should be");
  const auto out = run_in_child({}, [&] { append_log_line(tmp / "crashes/monitor.log", "m"); });
  EXPECT_EQ(out.err, "vamu-reporter monitor: m\n");
  EXPECT_EQ(read_file(tmp / "crashes"), "a file where the directory should be");
}

// A FIFO planted where the log file should be: with no reader an open for writing would wait
// for one for ever, and with a reader the line would go to whoever reads it. Neither
// happens, and the line still reaches standard error.
TEST(AppendLogLineTest, AFifoAtTheLogPathNeitherBlocksNorTakesTheLine) {
  TempDir tmp;
  const std::string log = tmp / "monitor.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // The two rounds meet different guards in append_log_line. Without a reader the O_NONBLOCK open
  // for writing fails at once; with a reader it succeeds, and the S_ISREG check then drops the
  // line.
  for (const bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a reader holds the FIFO open" : "no reader");
    UniqueFd reader;
    // O_NONBLOCK is needed here as well: a plain open for reading would wait for a writer that
    // does not exist yet.
    if (with_reader) reader.reset(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_EQ(reader.valid(), with_reader);
    const auto out = run_in_child({}, [&] {
      ::alarm(20);  // a blocked open ends the child instead of the test run
      append_log_line(log, "m");
    });
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_EQ(out.err, "vamu-reporter monitor: m\n");
    if (with_reader) {
      char buf[64];
      EXPECT_LE(::read(reader.get(), buf, sizeof buf), 0);  // nothing was written into it
    }
  }
}

TEST(AppendLogLineTest, NewFileGetsDefaultMode) {
  TempDir tmp;
  const std::string log = tmp / "monitor.log";
  // The umask belongs to the process, so setting it in the child leaves the test's own unchanged.
  // 0666 without the bits of 027 is 0640.
  const auto out = run_in_child({}, [&] {
    ::umask(027);
    append_log_line(log, "x");
  });
  ASSERT_EQ(out.exit_status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less the umask
  EXPECT_EQ(logged_messages(read_file(log)), std::vector<std::string>{"x"});
}

// Two threads append 200 lines each to the same file without a lock, so the test rests on O_APPEND
// and on each line going out in one write.
TEST(AppendLogLineTest, ConcurrentWritersKeepLinesWhole) {
  TempDir tmp;
  const std::string log = tmp / "monitor.log";
  constexpr int kPerThread = 200;
  const auto out = run_in_child({}, [&] {
    auto writer = [&](char tag) {
      for (int i = 0; i < kPerThread; ++i) {
        // Tag and number make every message unique, such as "a7" followed by 100 times "a", so a
        // piece of another line inside it would spoil the match.
        append_log_line(log, std::string(1, tag) + std::to_string(i) + std::string(100, tag));
      }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
  });
  ASSERT_EQ(out.exit_status, 0);
  const auto messages = logged_messages(read_file(log));
  // A set cannot show duplicates, so this count matters: 400 lines in all, with each of the 400
  // expected messages found below, leaves no room for a repeated one.
  ASSERT_EQ(messages.size(), 2u * kPerThread);
  std::set<std::string> got(messages.begin(), messages.end());
  for (char tag : {'a', 'b'}) {
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(got.count(std::string(1, tag) + std::to_string(i) + std::string(100, tag)), 1u);
    }
  }
  EXPECT_EQ(split_lines(out.err).size(), 2u * kPerThread);
}

TEST(MonitorLogTest, FallbackWarningPrecedesEveryLine) {
  TempDir tmp;
  const std::string base = tmp / "xdg/" + std::string(app_identifier());
  // The relative path is unusable as a root, so resolution falls back to the data directory under
  // base. This file is written first because the mkdir calls below need base to exist.
  write_file(base + "/data_dirs.json", R"({"vamu_app_data_dir": "relative/root"})");
  ASSERT_EQ(::mkdir((base + "/data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((base + "/data/crashes").c_str(), 0755), 0);
  const auto out =
      run_in_child({{"VAMU_APP_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", tmp / "xdg"}}, [] {
        monitor_log("one");
        window_log("two");
      });
  const std::string warning =
      "vamu-reporter: data directory resolution fell back: data_dirs.json points at an "
      "unusable data root: data root is not an absolute path: relative/root\n";
  EXPECT_EQ(out.err,
            warning + "vamu-reporter monitor: one\n" + warning + "vamu-reporter monitor: two\n");
  EXPECT_EQ(logged_messages(read_file(base + "/data/crashes/monitor.log")),
            (std::vector<std::string>{"one", "two"}));
}

// The target found in advance is where window_log then writes, with its prefix, and finding
// it prints nothing, not even the fallback warning window_log prints.
TEST(WindowLogTargetTest, IsWhereWindowLogWrites) {
  // The root from VAMU_APP_DATA_DIR, from a fallback, and no root at all.
  for (const std::string kind : {"env", "fallback", "none"}) {
    SCOPED_TRACE(kind);
    TempDir tmp;
    std::vector<EnvSetting> env{{"HOME", tmp.path()}, {"VAMU_APP_DATA_DIR", std::nullopt}};
    // Stays empty when there is no data root; the expectations below take an empty path to mean
    // that.
    std::string expected_log;
    if (kind == "env") {
      ASSERT_EQ(::mkdir((tmp / "root").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((tmp / "root/crashes").c_str(), 0755), 0);
      // Entry 1 is VAMU_APP_DATA_DIR in the list above, so the order of that list matters.
      env[1].second = tmp / "root";
      expected_log = tmp / "root/crashes/monitor.log";
    } else if (kind == "fallback") {
      const std::string base = tmp / "xdg/" + std::string(app_identifier());
      write_file(base + "/data_dirs.json", R"({"vamu_app_data_dir": "relative/root"})");
      ASSERT_EQ(::mkdir((base + "/data").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir((base + "/data/crashes").c_str(), 0755), 0);
      env.emplace_back("XDG_DATA_HOME", tmp / "xdg");
      expected_log = base + "/data/crashes/monitor.log";
    } else {
      env.emplace_back("XDG_DATA_HOME", tmp / "\xff");
    }
    const auto found = run_in_child(env, [] {
      const WindowLogTarget target = window_log_target();
      std::printf("%s|%s", target.log_path.value_or("<none>").c_str(),
                  target.stderr_prefix.c_str());
    });
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.out,
              (expected_log.empty() ? "<none>" : expected_log) + "|" +
                  (expected_log.empty() ? "vamu-reporter: " : "vamu-reporter monitor: "));
    const auto logged = run_in_child(env, [] { window_log("m"); });
    // Only the end is compared, because in the fallback case window_log prints its warning before
    // the line.
    EXPECT_TRUE(logged.err.ends_with(expected_log.empty() ? "vamu-reporter: m\n"
                                                          : "vamu-reporter monitor: m\n"))
        << logged.err;
    if (!expected_log.empty()) {
      EXPECT_EQ(logged_messages(read_file(expected_log)), std::vector<std::string>{"m"});
    }
  }
}

}  // namespace
}  // namespace vamu
