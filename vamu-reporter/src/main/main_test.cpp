// The command line of the built executable: exit status and exact output for help, usage
// errors, fatal stops and the hand-over to each mode. Every case spawns the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/other_user.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/main/testing/ready_context.h"

namespace {

using Args = std::vector<std::string>;

// The status stays -1 if the program could not be run at all, a value none of the tests expects.
struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs the reporter with exactly these argument bytes (argv[0] included) and the test's
// environment plus `env`; kills it if it has not finished after 30 s.
RunResult run_reporter(const Args& argv,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
  RunResult result;
  auto ran = vamu::testing::run_program(
      argv, {.program = VAMU_REPORTER_EXE, .env = env, .timeout = std::chrono::seconds(30)});
  // The failure is recorded here with its reason; the caller goes on with an empty result, so its
  // own expectations fail too.
  if (!ran) {
    ADD_FAILURE() << ran.error().joined();
    return result;
  }
  const int wstatus = ran->wait_status;
  // A program killed by SIGABRT (6) gives 134 and one killed by SIGKILL (9) gives 137, so a crash
  // is not mistaken for the expected statuses 0, 1, 2 and 101.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = std::move(ran->out);
  result.err = std::move(ran->err);
  return result;
}

// The program argument is only the argv[0] the reporter sees; the file that runs is
// VAMU_REPORTER_EXE either way. The last part of the default path is the name usage_error expects
// in the usage line.
Args with_program(const Args& args, std::string program = "/usr/libexec/vamu-reporter") {
  Args argv = {std::move(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The detail brings its own newline, so an empty line precedes "Usage:" with or without it:
// "error: X", then the list of possible values if there is one, then the empty line.
std::string usage_error(const std::string& first_line, const std::string& detail = "",
                        const std::string& program = "vamu-reporter") {
  return "error: " + first_line + "\n" + detail + "\nUsage: " + program +
         " [OPTIONS]\n\nFor more information, try '--help'.\n";
}

const std::string kShowValues = "  [possible values: crash, panic]\n";
const std::string kTelemetryValues = "  [possible values: true, false]\n";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Every monitor option, each as a separate option and value pair.
const std::vector<Args> kMonitorOptions = {
    {"--ipc", "/tmp/vamu-test.sock"},      {"--app-pid", "1"},
    {"--app-path", "/bin/true"},           {"--telemetry", "false"},
    {"--dsn", "http://key@127.0.0.1:9/1"}, {"--release", "1.0.0"},
    {"--machine-id", "machine-1"}};

// Starts from the complete set for monitor mode and drops the named options together with their
// values; the rest keep the order of the list. A name that is not in the list changes nothing.
Args monitor_args_without(std::initializer_list<std::string> left_out) {
  Args args = {"--monitor"};
  for (const Args& pair : kMonitorOptions) {
    if (std::find(left_out.begin(), left_out.end(), pair[0]) == left_out.end()) {
      args.insert(args.end(), pair.begin(), pair.end());
    }
  }
  return args;
}

// ---- usage errors: status 2, nothing on standard output, the exact message ----

struct UsageCase {
  // Becomes part of the test's name, so it must be unique within its list and made of letters and
  // digits.
  std::string name;
  Args args;
  std::string first_line;  // after "error: "
  // Extra lines between the error and the usage text, such as the possible values; empty for most
  // kinds of error.
  std::string detail = "";
};

// Prints the name alone, which keeps raw argument bytes that are not UTF-8 out of the test report.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Compares the whole of standard error, so a change in wording, spacing or the order of checks
// shows up here.
TEST_P(UsageErrorTest, StatusTwoAndExactMessage) {
  const RunResult r = run_reporter(with_program(GetParam().args));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, usage_error(GetParam().first_line, GetParam().detail));
}

// The argument is given as it is displayed, so rows with bytes that are not UTF-8 pass
// kReplacement in their place.
std::string unexpected(const std::string& arg) { return "unexpected argument '" + arg + "' found"; }
// The option is named with its placeholder, as in "--ipc <IPC>", and not as it was typed.
std::string required(const std::string& option) {
  return "a value is required for '" + option + "' but none was supplied";
}
// A reason, when there is one, starts with ": " itself; the options with a fixed list of values
// have none and use the detail lines instead.
std::string invalid(const std::string& value, const std::string& option,
                    const std::string& reason = "") {
  return "invalid value '" + value + "' for '" + option + "'" + reason;
}
std::string twice(const std::string& option) {
  return "the argument '" + option + "' cannot be used multiple times";
}
const std::string kUtf8Error = "invalid UTF-8 was detected in one or more arguments";
// The upper bound is 2^32 - 1. The number before this text is the parsed one, so the typed
// "+4294967296" is quoted with its sign but reported as 4294967296.
const std::string kPidRange = " is not in 0..=4294967295";

// The process id rows sit on the edges of two limits. 4294967296 is one above the accepted range.
// -9223372036854775808 still fits 64 bits, so it gets the range message, while one less, or
// 9223372036854775808 on the other side, fails earlier with its own text. Rows with two faults fix
// which is reported: the first in argument order, except that a later --help does not hide an
// earlier error.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageErrorTest,
    ::testing::Values(
        // Arguments the command does not define.
        UsageCase{"Version", {"--version"}, unexpected("--version")},
        UsageCase{"ShortVersion", {"-V"}, unexpected("-V")},
        UsageCase{"Positional", {"crash"}, unexpected("crash")},
        UsageCase{"PositionalAfterOptions",
                  {"--show", "crash", "--context", "/x", "extra"},
                  unexpected("extra")},
        UsageCase{"DoubleDash", {"--"}, unexpected("--")},
        UsageCase{"SingleDash", {"-"}, unexpected("-")},
        UsageCase{"EmptyArgument", {""}, unexpected("")},
        UsageCase{"UnknownWithValue", {"--colour=always"}, unexpected("--colour=always")},
        UsageCase{"NoPrefixMatching", {"--mon"}, unexpected("--mon")},
        UsageCase{"CaseMatters", {"--Monitor"}, unexpected("--Monitor")},
        UsageCase{"NoShortOptions", {"-m"}, unexpected("-m")},
        UsageCase{"NonUtf8Option", {"--f\xffo"}, unexpected("--f" + kReplacement + "o")},
        UsageCase{"NonUtf8Positional",
                  {"\xc3\x28\xe2\x9c"},
                  unexpected(kReplacement + "(" + kReplacement)},
        // Missing values; a separate argument beginning with "-" is never a value.
        UsageCase{"ValueMissingAtEnd", {"--ipc"}, required("--ipc <IPC>")},
        UsageCase{"DashArgumentIsNoValue", {"--ipc", "-x"}, required("--ipc <IPC>")},
        UsageCase{"OptionIsNoValue", {"--dsn", "--monitor"}, required("--dsn <DSN>")},
        UsageCase{"NegativePidSeparate", {"--app-pid", "-5"}, required("--app-pid <APP_PID>")},
        UsageCase{"EmptyContextAttached",
                  {"--show", "crash", "--context="},
                  required("--context <CONTEXT>")},
        UsageCase{"EmptyAppPathSeparate", {"--app-path", ""}, required("--app-path <APP_PATH>")},
        // Values outside their lists.
        UsageCase{"ShowCapitalised",
                  {"--show", "Crash", "--context", "/x"},
                  invalid("Crash", "--show <SHOW>"),
                  kShowValues},
        UsageCase{"ShowEmpty", {"--show="}, invalid("", "--show <SHOW>"), kShowValues},
        UsageCase{"ShowNonUtf8",
                  {"--show",
                   "cr\xff"
                   "ash"},
                  invalid("cr" + kReplacement + "ash", "--show <SHOW>"),
                  kShowValues},
        UsageCase{"TelemetryYes",
                  {"--telemetry", "yes"},
                  invalid("yes", "--telemetry <TELEMETRY>"),
                  kTelemetryValues},
        UsageCase{"TelemetryCapitalised",
                  {"--telemetry=True"},
                  invalid("True", "--telemetry <TELEMETRY>"),
                  kTelemetryValues},
        UsageCase{"TelemetryOne",
                  {"--telemetry", "1"},
                  invalid("1", "--telemetry <TELEMETRY>"),
                  kTelemetryValues},
        // Process ids.
        UsageCase{"PidAboveRange",
                  {"--app-pid", "4294967296"},
                  invalid("4294967296", "--app-pid <APP_PID>", ": 4294967296" + kPidRange)},
        UsageCase{"PidNegative",
                  {"--app-pid=-1"},
                  invalid("-1", "--app-pid <APP_PID>", ": -1" + kPidRange)},
        UsageCase{"PidPlusAboveRange",
                  {"--app-pid=+4294967296"},
                  invalid("+4294967296", "--app-pid <APP_PID>", ": 4294967296" + kPidRange)},
        UsageCase{"PidSmallest64Bit",
                  {"--app-pid=-9223372036854775808"},
                  invalid("-9223372036854775808", "--app-pid <APP_PID>",
                          ": -9223372036854775808" + kPidRange)},
        UsageCase{"PidAbove64Bit",
                  {"--app-pid", "9223372036854775808"},
                  invalid("9223372036854775808", "--app-pid <APP_PID>",
                          ": number too large for a 64-bit integer")},
        UsageCase{"PidBelow64Bit",
                  {"--app-pid=-9223372036854775809"},
                  invalid("-9223372036854775809", "--app-pid <APP_PID>",
                          ": number too small for a 64-bit integer")},
        UsageCase{"PidLetters",
                  {"--app-pid", "abc"},
                  invalid("abc", "--app-pid <APP_PID>", ": expected a decimal integer")},
        UsageCase{"PidHex",
                  {"--app-pid", "0x10"},
                  invalid("0x10", "--app-pid <APP_PID>", ": expected a decimal integer")},
        UsageCase{"PidSpace",
                  {"--app-pid", " 5"},
                  invalid(" 5", "--app-pid <APP_PID>", ": expected a decimal integer")},
        UsageCase{"PidSignOnly",
                  {"--app-pid=+"},
                  invalid("+", "--app-pid <APP_PID>", ": expected a decimal integer")},
        UsageCase{"PidEmpty",
                  {"--app-pid="},
                  invalid("", "--app-pid <APP_PID>", ": expected a decimal integer")},
        UsageCase{
            "PidNonUtf8",
            {"--app-pid", "1\xff"},
            invalid("1" + kReplacement, "--app-pid <APP_PID>", ": expected a decimal integer")},
        // Each option at most once; the flag takes no value.
        UsageCase{"IpcTwice", {"--ipc", "a", "--ipc", "b"}, twice("--ipc <IPC>")},
        UsageCase{"ContextTwice", {"--context=a", "--context=a"}, twice("--context <CONTEXT>")},
        UsageCase{"MonitorTwice", {"--monitor", "--monitor"}, twice("--monitor")},
        UsageCase{"MonitorWithValue",
                  {"--monitor=yes"},
                  "unexpected value 'yes' for '--monitor' found; no more were expected"},
        UsageCase{"MonitorWithEmptyValue",
                  {"--monitor="},
                  "unexpected value '' for '--monitor' found; no more were expected"},
        // Text options must be UTF-8; the same bytes are fine as a path.
        UsageCase{"DsnNonUtf8", {"--context", "/tmp/\xff", "--dsn", "http://\xff"}, kUtf8Error},
        UsageCase{"ReleaseChannelNonUtf8", {"--release-channel=\xc0\xaf"}, kUtf8Error},
        // A usage error wins over everything after parsing, in argument order.
        UsageCase{"WinsOverWindowMode",
                  {"--show", "crash", "--context", "/x", "--app-pid", "abc"},
                  invalid("abc", "--app-pid <APP_PID>", ": expected a decimal integer")},
        UsageCase{"WinsOverMonitorStop",
                  {"--monitor", "--telemetry", "yes"},
                  invalid("yes", "--telemetry <TELEMETRY>"),
                  kTelemetryValues},
        UsageCase{"WinsOverMissingShow", {"--context", "/x", "--bogus"}, unexpected("--bogus")},
        UsageCase{"FirstInArgumentOrder", {"--bogus", "--ipc"}, unexpected("--bogus")},
        UsageCase{"ComesBeforeALaterHelp",
                  {"--show", "Crash", "--help"},
                  invalid("Crash", "--show <SHOW>"),
                  kShowValues}),
    vamu::testing::RowName());

// ---- fatal stops: status 101, the thread, the source location and the message ----

struct StopCase {
  std::string name;
  Args args;
  // The text after the location line, without its newline.
  std::string message;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class FatalStopTest : public ::testing::TestWithParam<StopCase> {};

// Line and column of the stop move whenever required_options.cpp is edited, so the test fixes only
// the text before and after them and checks that both are numbers.
TEST_P(FatalStopTest, StatusAndReport) {
  const RunResult r = run_reporter(with_program(GetParam().args));
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "");
  // thread 'main' panicked at <file>:<line>:<column>:\n<message>\n
  const std::string head = "thread 'main' panicked at vamu-reporter/src/cli/required_options.cpp:";
  const std::string tail = ":\n" + GetParam().message + "\n";
  // Must be an ASSERT: the subtraction of lengths below makes sense only when both ends are
  // present. For a location of 42:7 the part left over is "42:7".
  ASSERT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
  const std::string where = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  const auto colon = where.find(':');
  // Without a colon, colon + 1 would wrap round to 0 and the same text would be checked twice as
  // if it were two numbers.
  ASSERT_NE(colon, std::string::npos) << where;
  for (const std::string& number : {where.substr(0, colon), where.substr(colon + 1)}) {
    // The digit check below also passes for an empty string, so emptiness needs its own check.
    EXPECT_FALSE(number.empty()) << where;
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << where;
  }
}

// The written rows cover the choice of mode and which missing option is named when several are;
// the loop adds one row for each required monitor option left out alone. Options of the other mode
// never make up for a missing one: --show and --context do not help --monitor, nor --ipc the
// window mode.
std::vector<StopCase> stop_cases() {
  std::vector<StopCase> cases = {
      {"NoArguments", {}, "--show is required in UI mode"},
      {"ContextOnly", {"--context", "/nonexistent"}, "--show is required in UI mode"},
      {"ShowOnly", {"--show", "crash"}, "--context is required in UI mode"},
      {"WindowModeIgnoresMonitorOptions",
       {"--ipc", "s", "--app-pid", "1"},
       "--show is required in UI mode"},
      {"MonitorAlone", {"--monitor"}, "--ipc is required in monitor mode"},
      {"MonitorWithWindowOptions",
       {"--monitor", "--show", "crash", "--context", "/x"},
       "--ipc is required in monitor mode"},
      {"OnlyTheFirstMissingIsReported", monitor_args_without({"--ipc", "--dsn"}),
       "--ipc is required in monitor mode"},
      {"ReleaseAndMachineIdMissing", monitor_args_without({"--release", "--machine-id"}),
       "--release is required in monitor mode"},
  };
  // Everything but this one option is given, so the message must name exactly it.
  for (const Args& pair : kMonitorOptions) {
    std::string name = "MonitorWithout";
    // Test names may not contain dashes, so "--app-pid" gives "MonitorWithoutapppid".
    for (char c : pair[0].substr(2)) {
      if (c != '-') name += c;
    }
    cases.push_back(
        {name, monitor_args_without({pair[0]}), pair[0] + " is required in monitor mode"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MissingOptions, FatalStopTest, ::testing::ValuesIn(stop_cases()),
                         vamu::testing::RowName());

// ---- help: status 0 on standard output ----

// The arguments without their leading dashes, joined by "_": monitor_h for --monitor -h.
std::string help_case_name(const ::testing::TestParamInfo<Args>& info) {
  std::string name;
  for (const std::string& arg : info.param) {
    if (!name.empty()) name += "_";
    // An argument made only of dashes would give npos here and substr would throw, so the rows
    // must not contain one. The arguments --ipc a --help --ipc b become "ipc_a_help_ipc_b".
    name += arg.substr(arg.find_first_not_of('-'));
  }
  return name;
}

class HelpTest : public ::testing::TestWithParam<Args> {};

// Help goes to standard output and leaves standard error empty, the reverse of a usage error. The
// layout between option and help text is left open; the order of the options is not.
TEST_P(HelpTest, ListsEveryOptionInOrder) {
  const RunResult r = run_reporter(with_program(GetParam()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string about = "Vamu crash reporter \u2013 out-of-process crash/panic UI";
  // Counts bytes: the text has 51 characters, and the dash U+2013 takes three bytes in UTF-8,
  // which makes 53. Another encoding of the literal would change the number.
  EXPECT_EQ(about.size(), 53u);
  ASSERT_TRUE(r.out.starts_with(about + "\n")) << r.out;
  EXPECT_NE(r.out.find("\nUsage: vamu-reporter [OPTIONS]\n"), std::string::npos) << r.out;
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"--monitor", "Run as a background monitor attached to the main process via IPC"},
      {"--ipc <IPC>", "IPC socket name (required in monitor mode)"},
      {"--app-pid <APP_PID>", "PID of the crashed application process"},
      {"--app-path <APP_PATH>", "Path to the main application binary (for restart)"},
      {"--telemetry <TELEMETRY>", "Whether telemetry is enabled"},
      {"--dsn <DSN>", "Sentry DSN for minidump upload"},
      {"--release <RELEASE>", "Application release version string"},
      {"--release-channel <RELEASE_CHANNEL>",
       "Release channel of the app build, tagged on reporter events"},
      {"--machine-id <MACHINE_ID>", "Stable machine identifier forwarded by the main process"},
      {"--show <SHOW>", "Show the reporter UI in the given mode"},
      {"--context <CONTEXT>", "Path to the crash context JSON file (required in show mode)"},
      {"-h, --help", ""}};
  // The place where the search for the next option line starts; it only moves forward, which is
  // what checks the order.
  std::size_t at = 0;
  for (const auto& [option, help] : lines) {
    const auto line_start = r.out.find("\n  ", at);
    // Option lines are those indented by two spaces. Taking the next such line each time means
    // that an extra or missing option shifts the rest and fails the comparison.
    ASSERT_NE(line_start, std::string::npos) << option;
    const auto line_end = r.out.find('\n', line_start + 1);
    const std::string line = r.out.substr(line_start + 1, line_end - line_start - 1);
    // The added space asks for a gap after the option, so the help text cannot run into it.
    EXPECT_NE(line.find(option + " "), std::string::npos) << line;
    // The row for --help has an empty text, which is found in any line, so its wording is not
    // checked.
    EXPECT_NE(line.find(help), std::string::npos) << line;
    // Stays on the newline itself, not behind it, because the next search pattern begins with that
    // newline.
    at = line_end;
  }
}

// Help takes effect as soon as it is reached: the bad value "Crash" and the second --ipc come
// later and are not reported, and --monitor -h does not stop for the missing monitor options.
INSTANTIATE_TEST_SUITE_P(Requests, HelpTest,
                         ::testing::Values(Args{"--help"}, Args{"-h"}, Args{"--monitor", "-h"},
                                           Args{"--help", "--show", "Crash"},
                                           Args{"--ipc", "a", "--help", "--ipc", "b"}),
                         help_case_name);

// ---- the program name in the usage line ----

struct NameCase {
  const char* name;
  // Passed as argv[0] exactly as written; it need not name an existing file.
  std::string argv0;
  std::string shown;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name << " '" << c.argv0 << "'"; }

class ProgramNameTest : public ::testing::TestWithParam<NameCase> {};

// The name is shown in two places, the usage line of an error and that of the help text, so the
// program runs once for each.
TEST_P(ProgramNameTest, UsageLineOfErrorsAndHelp) {
  const RunResult error = run_reporter(with_program({"--version"}, GetParam().argv0));
  EXPECT_EQ(error.status, 2);
  EXPECT_EQ(error.err, usage_error(unexpected("--version"), "", GetParam().shown));
  const RunResult help = run_reporter(with_program({"--help"}, GetParam().argv0));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\nUsage: " + GetParam().shown + " [OPTIONS]\n"), std::string::npos);
}

// The name shown is the last part of argv[0], with a trailing slash ignored. Only that part has to
// be UTF-8: a bad byte in the directory does no harm, but one in the name itself, or an empty
// argv[0], gives "vamu-reporter".
INSTANTIATE_TEST_SUITE_P(
    FirstArgument, ProgramNameTest,
    ::testing::Values(NameCase{"AbsolutePath", "/opt/vamu/reporter-bin", "reporter-bin"},
                      NameCase{"BareName", "reporter-bin", "reporter-bin"},
                      NameCase{"NotUtf8Directory", "/opt/\xff/crash-\xe6\x8a\xa5",
                               "crash-\xe6\x8a\xa5"},
                      NameCase{"NotUtf8NameFallsBack", "/opt/vamu/reporter-\xff", "vamu-reporter"},
                      NameCase{"TrailingSlash", "/opt/vamu/sub/", "sub"},
                      NameCase{"EmptyFallsBack", "", "vamu-reporter"}),
    vamu::testing::RowName());

// ---- hand-over to the modes: status 1 with the mode's error report ----

class ModeDispatchTest : public ::testing::Test {
 protected:
  // The data root and the home directory are the test's own; the socket cannot be created.
  RunResult run(const Args& args,
                const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    // All three variables point into the temporary directory, so the reporter finds its data root
    // there and not in the home of whoever runs the tests.
    std::vector<std::pair<std::string, std::string>> env = {{"VAMU_APP_DATA_DIR", dir_.string()},
                                                            {"HOME", dir_.string()},
                                                            {"XDG_DATA_HOME", dir_.string()}};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run_reporter(with_program(args), env);
  }
  // The socket's parent directory is never created, so monitor mode gets past the option checks
  // and then ends with an error instead of staying to serve a client.
  Args complete_monitor_args() {
    Args args = monitor_args_without({"--ipc"});
    args.push_back("--ipc=" + (dir_ / "missing" / "socket").string());
    return args;
  }

  // Must be declared before dir_, which is initialised from its path; members are initialised in
  // the order of declaration.
  const vamu::testing::TempDir tmp_;
  const std::filesystem::path dir_{tmp_.path()};
};

// The text of the socket error is left open. Status 1 with "Error: " shows that a mode ran and
// failed, while a missing option would give status 101 and the words "is required".
void expect_monitor_mode_ran(const RunResult& r) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("is required"), std::string::npos) << r.err;
}

TEST_F(ModeDispatchTest, MonitorModeWithEveryRequiredOption) {
  expect_monitor_mode_ran(run(complete_monitor_args()));
}

TEST_F(ModeDispatchTest, MonitorModeAcceptsRawPathsAndEmptyTexts) {
  // An empty --release, given as a separate argument, counts as present, and --app-path may hold
  // bytes that are not UTF-8. The usage rows show the limits of this: an empty --app-path is
  // refused, and so are such bytes in a text option.
  Args args = monitor_args_without({"--ipc", "--app-path", "--release"});
  args.insert(args.end(), {"--ipc=" + (dir_ / "missing" / "socket").string(), "--app-path",
                           "/opt/\xff\xfe/vamu", "--release", "", "--release-channel="});
  expect_monitor_mode_ran(run(args));
}

TEST_F(ModeDispatchTest, MonitorModeIgnoresWindowOptions) {
  // The monitor options are complete here, unlike in the MonitorWithWindowOptions row, so the
  // added window options must neither stop the run nor be asked for.
  Args args = complete_monitor_args();
  args.insert(args.end(), {"--show", "panic", "--context", (dir_ / "absent.json").string()});
  expect_monitor_mode_ran(run(args));
}

TEST_F(ModeDispatchTest, WindowModeWithAMissingContextFile) {
  // Also in a directory that everyone may write, as /tmp: the missing file is what is said.
  const std::filesystem::path shared = dir_ / "shared";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  // The mode is set by chmod because the umask would take bits away from a newly created
  // directory.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // Two directories, two file names and two modes make eight runs with the same answer. A file
  // that does exist in a directory open to everyone gets a different message, so this fixes that
  // absence is reported first. The name with raw bytes shows that the path need not be UTF-8.
  for (const auto& dir : {dir_, shared}) {
    for (const std::string& file :
         {std::string("absent.json"), std::string("absent-\xff\xfe.json")}) {
      for (const char* show : {"crash", "panic"}) {
        const RunResult r = run({"--show", show, "--context", (dir / file).string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: No such file or directory (os error 2)\n") << dir;
      }
    }
  }
}

// A readable report but no display to show it on: status 1 and the error report that says
// why, after the window's log line; never a window nobody can see.
TEST_F(ModeDispatchTest, WindowModeWithoutADisplay) {
  const std::filesystem::path file = dir_ / "crash-1.json";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // A complete report is needed here, since a broken one would end the run with the reader's error
  // before any window is tried.
  const std::string text = vamu::kReadyContext;
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(std::fclose(f), 0);

  // The empty variables override any display of the machine running the tests, and XDG_RUNTIME_DIR
  // leads to a directory without a Wayland socket. The same error text is expected twice, first in
  // the window's log line, which also says where the report stays, and then in the final report of
  // main.
  const RunResult r =
      run({"--show", "crash", "--context", file.string()}, {{"DISPLAY", ""},
                                                            {"WAYLAND_DISPLAY", ""},
                                                            {"WAYLAND_SOCKET", ""},
                                                            {"XDG_RUNTIME_DIR", dir_.string()}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string error =
      "failed to open the window: no display available (set DISPLAY or WAYLAND_DISPLAY)";
  // The window's log line first (the data root has no crashes directory for its file).
  EXPECT_EQ(r.err, "vamu-reporter monitor: report window could not open: " + error +
                       "; the report stays in " + file.string() + "\nError: " + error + "\n");
}

// A --context file that cannot be read or is not a crash-context document: status 1 and one
// line, the reader's own text; no window opens.
struct ContextFileCase {
  std::string name;
  std::optional<std::string> contents;  // nothing: a directory stands where the file should be
  // The text after "Error: ", without the newline.
  std::string error;
};

void PrintTo(const ContextFileCase& c, std::ostream* os) { *os << c.name; }

// Takes its parameter through WithParamInterface because the fixture already derives from Test
// through ModeDispatchTest, whose run() and directory it needs.
class UnusableContextFileTest : public ModeDispatchTest,
                                public ::testing::WithParamInterface<ContextFileCase> {};

TEST_P(UnusableContextFileTest, StatusOneWithTheReadersText) {
  const std::filesystem::path file = dir_ / "context.json";
  // Tests for presence, not for emptiness: the row with "" writes an empty file, while the row
  // without contents makes a directory.
  if (GetParam().contents) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string& text = *GetParam().contents;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
  } else {
    ASSERT_TRUE(std::filesystem::create_directory(file));
  }
  const RunResult r = run({"--show", "panic", "--context", file.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + GetParam().error + "\n");
}

// The positions are where the parser noticed the fault: for "{}" that is column 2, at the closing
// brace, and an empty file has no column yet, hence 0. An array is read as the fields in order, so
// "[]" fails on its length and not on its type.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusableContextFileTest,
    ::testing::Values(
        ContextFileCase{"Directory", std::nullopt, "Is a directory (os error 21)"},
        ContextFileCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        ContextFileCase{"EmptyObject", "{}", "missing field `mode` at line 1 column 2"},
        ContextFileCase{"EmptyArray", "[]",
                        "invalid length 0, expected struct CrashContext with 19 elements at line 1 "
                        "column 2"}),
    vamu::testing::RowName());

// --context inputs nobody should trust or that would hang or exhaust the window: each is
// refused at once with status 1 and one line; none blocks, aborts or opens a window.
TEST_F(ModeDispatchTest, HostileContextFilesAreRefused) {
  namespace fs = std::filesystem;
  // A FIFO without a writer makes a plain open for reading wait for ever; if that happened, the 30
  // s limit of run_reporter would end the run and the status would not match.
  const fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir_ / "big.json";
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // One MiB of spaces, written 17 times. Spaces are valid before a JSON value, so the refusal
    // has to come from the size and not from the syntax.
    const std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 17; ++i)
      ASSERT_EQ(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const fs::path open_dir = dir_ / "open";
  ASSERT_TRUE(fs::create_directory(open_dir));
  // Set by chmod, since the umask would otherwise remove the write bits that this case depends on.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  {
    // The file stays empty. Had its contents been read first, the error would be the parser's "EOF
    // while parsing", so the expected text also shows that the directory is checked before
    // parsing.
    std::FILE* f = std::fopen((open_dir / "crash-1.json").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fclose(f), 0);
  }
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {big, "File too large (os error 27)"},
      {open_dir / "crash-1.json", open_dir.string() + " is writable by other users"},
  };
  for (const Case& c : cases) {
    const RunResult r = run({"--show", "crash", "--context", c.path.string()});
    EXPECT_EQ(r.status, 1) << c.path << r.err;
    EXPECT_EQ(r.out, "");
    // The exact comparison also rules out a window log line before the error, which a failed
    // attempt to open a window would print.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.path;
  }
}

// The attack: another user planted a forged report (its program to restart, its file to
// upload, its service) in a directory of ours while that was open to everyone.
TEST_F(ModeDispatchTest, ContextFilePlantedByAnotherUserIsRefused) {
  if (!vamu::testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  namespace fs = std::filesystem;
  // The other user needs search permission on the way to the reports directory; 0711 grants that
  // without letting anyone else list it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  const fs::path reports = dir_ / "reports";
  ASSERT_TRUE(fs::create_directory(reports));
  // Open to everyone for the moment, so that the other user can create the file.
  ASSERT_EQ(::chmod(reports.c_str(), 0777), 0);
  const fs::path planted = reports / "crash-1.json";
  // The result tells where the preparation failed: 1 if the file could not be created, 2 if
  // closing it failed, 0 if the report is in place.
  ASSERT_EQ(vamu::testing::run_as_other_user([&] {
              std::FILE* f = std::fopen(planted.c_str(), "wb");
              if (f == nullptr) return 1;
              // All 19 fields of a report are present, so the document cannot be turned away for a
              // missing field and the refusal has to come from who owns the file.
              std::fputs(R"({"mode": "crash", "message": null, "location": null, "backtrace": null,
                "event_id": null, "app_pid": null, "trace_id": null, "span_id": null,
                "operation": null, "release_channel": null, "machine_id": "m",
                "app_path": "/tmp/attacker/program", "app_version": "1.0",
                "telemetry_enabled": true, "dump_path": "/root/.ssh/id_ed25519",
                "dsn": "http://k@attacker.example/1", "timestamp": "2024-05-01T10:00:00Z",
                "state": "ready", "failure_reason": null})",
                         f);
              return std::fclose(f) == 0 ? 0 : 2;
            }),
            0);
  // Must follow the writing above, or the other user could not have created the file. With the
  // directory closed again its mode no longer gives a reason to refuse, which leaves the file's
  // owner as the one thing to notice.
  ASSERT_EQ(::chmod(reports.c_str(), 0700), 0);  // tightened afterwards, as the monitor does
  const RunResult r = run({"--show", "crash", "--context", planted.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  // The message names the file itself, where the case of an open directory names the directory.
  EXPECT_EQ(r.err, "Error: " + planted.string() + " belongs to another user\n");
}

}  // namespace
