// The values the parser hands over; the printed errors, help and stops are checked against
// the built executable in the entry point's tests.
#include "vamu-reporter/src/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/case_name.h"
#include "vamu-reporter/src/cli/required_options.h"

namespace vamu {
namespace {

using Args = std::vector<std::string>;

// The expected record is compared as a whole, so each row also checks that options it does not
// pass stay unset.
struct ParseCase {
  std::string name;
  Args args;  // without the program path
  Cli expected;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCliTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCliTest, Values) {
  // parse_args starts at index 1, so without this element a row's first option would be skipped.
  Args args = {"/usr/libexec/vamu-reporter"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  auto result = parse_cli(args);
  // The streamed text is evaluated only when the assertion fails, and then the variant does hold a
  // ParseExit.
  ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<ParseExit>(result).text;
  EXPECT_TRUE(std::get<Cli>(result) == GetParam().expected);
}

// Starts from a default Cli, so a row states only the fields its arguments change.
Cli With(auto&& fill) {
  Cli cli;
  fill(cli);
  return cli;
}

// The bytes 0xff and 0xfe never occur in UTF-8, so this name passes only where raw bytes are
// accepted.
const std::string kNonUtf8 = "/tmp/ctx-\xff\xfe.json";

INSTANTIATE_TEST_SUITE_P(
    Values, ParseCliTest,
    ::testing::Values(
        ParseCase{"Nothing", {}, Cli{}},
        ParseCase{"MonitorAllSeparate",
                  {"--monitor", "--ipc", "/run/s.sock", "--app-pid", "4294967295", "--app-path",
                   "/opt/vamu/vamu", "--telemetry", "false", "--dsn", "https://k@h/1", "--release",
                   "1.2.3", "--machine-id", "m-1"},
                  With([](Cli& c) {
                    c.monitor = true;
                    c.ipc = "/run/s.sock";
                    // The largest accepted number, 2^32 - 1.
                    c.app_pid = 4294967295u;
                    c.app_path = "/opt/vamu/vamu";
                    c.telemetry = false;
                    c.dsn = "https://k@h/1";
                    c.release = "1.2.3";
                    c.machine_id = "m-1";
                  })},
        ParseCase{"AttachedValues",
                  {"--app-pid=+0", "--telemetry=true", "--release-channel=", "--ipc=a=b",
                   "--dsn=-d", "--show=panic", "--context=-c"},
                  With([](Cli& c) {
                    // "+0" shows that a plus sign is allowed, and that a pid of 0 counts as given.
                    c.app_pid = 0;
                    c.telemetry = true;
                    // Given but empty, which must stay distinct from nullopt.
                    c.release_channel = "";
                    c.ipc = "a=b";
                    // A leading "-" is accepted here because the value is attached; as a separate
                    // argument "-d" would be read as an option.
                    c.dsn = "-d";
                    c.show = ShowMode::Panic;
                    c.context = "-c";
                  })},
        ParseCase{"EmptyTextAsSeparateArgument",
                  {"--release", "", "--machine-id", "\xe6\x9c\xba"},
                  With([](Cli& c) {
                    // The empty argument after "--release" is taken as its value and not skipped.
                    c.release = "";
                    c.machine_id = "\xe6\x9c\xba";
                  })},
        ParseCase{"PathsKeepRawBytes",
                  {"--show", "crash", "--context", kNonUtf8, "--app-path", "rel/../x\xc0"},
                  With([](Cli& c) {
                    c.show = ShowMode::Crash;
                    c.context = kNonUtf8;
                    // The ".." stays in the path, and the byte 0xc0, which UTF-8 never uses, is
                    // kept.
                    c.app_path = "rel/../x\xc0";
                  })},
        ParseCase{"NegativeZeroPid", {"--app-pid=-0"}, With([](Cli& c) { c.app_pid = 0; })}),
    vamu::testing::RowName());

TEST(ParseCliTest, PathValueIsTheArgumentsBytes) {
  auto result = parse_cli(Args{"vamu-reporter", "--context", kNonUtf8});
  ASSERT_TRUE(std::holds_alternative<Cli>(result));
  // Path equality compares component by component, so "a//b" equals "a/b". Comparing the native
  // string also checks the exact bytes.
  EXPECT_EQ(std::get<Cli>(result).context->native(), kNonUtf8);
}

TEST(ShowModeTest, OnlyExactLowerCaseNames) {
  EXPECT_EQ(parse_show_mode("crash"), ShowMode::Crash);
  EXPECT_EQ(parse_show_mode("panic"), ShowMode::Panic);
  // Covers wrong case, a trailing space, empty text, a prefix, a longer word and a byte that is
  // not UTF-8.
  for (const char* bad : {"Crash", "PANIC", "crash ", "", "c", "crashes", "\xff"}) {
    EXPECT_EQ(parse_show_mode(bad), std::nullopt) << bad;
  }
}

TEST(RequiredOptionsTest, MonitorConfigTakesEveryOptionAndLeavesTheChannelOptional) {
  Cli cli;
  cli.monitor = true;
  cli.ipc = "/run/s";
  cli.app_pid = 42;
  cli.app_path = "/opt/\xff/app";
  cli.telemetry = true;
  cli.dsn = "d";
  cli.release = "r";
  cli.machine_id = "m";
  cli.show = ShowMode::Crash;  // window options are ignored in monitor mode
  cli.context = "/nonexistent";
  // With no channel given the call still returns, and the field is nullopt.
  EXPECT_EQ(require_monitor_config(cli),
            (MonitorConfig{"/run/s", 42, "/opt/\xff/app", true, "d", "r", std::nullopt, "m"}));
  cli.release_channel = "";
  // An empty channel is passed on as "" and not turned into nullopt.
  EXPECT_EQ(require_monitor_config(cli).release_channel, "");
}

TEST(RequiredOptionsTest, WindowContextIsThePathAsGiven) {
  Cli cli;
  cli.show = ShowMode::Panic;
  cli.context = kNonUtf8;
  cli.app_pid = 7;  // monitor options are ignored in window mode
  EXPECT_EQ(require_window_context(cli).native(), kNonUtf8);
}

}  // namespace
}  // namespace vamu
