/*
 * Checks the three answers of the telemetry setting: on, off, and none when the file gives no
 * usable JSON. A table writes one settings file per row and calls read_telemetry_setting_file on
 * it directly. Later tests put a directory, a FIFO, a device link and files around the size limit
 * in its place. The last two go through read_telemetry_setting, so the path starts from
 * environment variables; these run in a child process, which gets its own environment and reports
 * by printing.
 */
#include "data_dirs/telemetry_setting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

using testing::TempDir;
using testing::write_file;

struct SettingCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no settings file
  // nullopt means no answer, which is different from true: true is also the answer for valid JSON
  // without a usable setting.
  std::optional<bool> expected;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class TelemetrySettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(TelemetrySettingTest, Answer) {
  TempDir tmp;
  const std::string path = tmp / "config/vamu_settings.json";
  // Without content not even the config directory is made, so the missing-file row also lacks the
  // parent.
  if (GetParam().content) write_file(path, *GetParam().content);
  EXPECT_EQ(read_telemetry_setting_file(path), GetParam().expected);
}

// Wraps `inner` in `depth` arrays: nested(2, "0") is "[[0]]".
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Rows with valid JSON of an unexpected shape expect true; rows that are not one UTF-8 JSON value
// expect nullopt, even though the text "telemetry_enabled": false stands in them. For depth the
// outer object counts as one level: 126 arrays make 127 levels and are read, 127 arrays make 128
// and are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, TelemetrySettingTest,
    ::testing::Values(
        SettingCase{"NoFile", std::nullopt, std::nullopt},
        SettingCase{"Disabled", R"({"general": {"telemetry_enabled": false}})", false},
        SettingCase{"Enabled", R"({"general": {"telemetry_enabled": true}})", true},
        SettingCase{"DisabledAmongOtherKeys",
                    "{\n  \"ui\": {\"theme\": \"dark\"},\n  \"general\": {\"language\": \"zh-CN\","
                    " \"telemetry_enabled\": false, \"x\": [1, {}]}\n}\n",
                    false},
        SettingCase{"EmptyObject", "{}", true},
        SettingCase{"NoGeneral", R"({"telemetry_enabled": false})", true},
        SettingCase{"GeneralIsAString", R"({"general": "telemetry_enabled"})", true},
        SettingCase{"GeneralIsAnArray", R"({"general": [false]})", true},
        SettingCase{"NoTelemetryKey", R"({"general": {}})", true},
        SettingCase{"StringFalse", R"({"general": {"telemetry_enabled": "false"}})", true},
        SettingCase{"NumberZero", R"({"general": {"telemetry_enabled": 0}})", true},
        SettingCase{"Null", R"({"general": {"telemetry_enabled": null}})", true},
        SettingCase{"TopLevelArray", R"([{"general": {"telemetry_enabled": false}}])", true},
        SettingCase{"TopLevelScalar", "false", true},
        SettingCase{"SecondValue", R"({"general": {"telemetry_enabled": false}} {})", std::nullopt},
        SettingCase{"BrokenJson", R"({"general": {"telemetry_enabled": false})", std::nullopt},
        SettingCase{"EmptyFile", "", std::nullopt},
        SettingCase{"NotUtf8", "{\"general\": {\"telemetry_enabled\": false}, \"x\": \"\xff\"}",
                    std::nullopt},
        SettingCase{
            "DeepButAllowed",
            R"({"general": {"telemetry_enabled": false}, "deep": )" + nested(126, "0") + "}",
            false},
        SettingCase{
            "TooDeep",
            R"({"general": {"telemetry_enabled": false}, "deep": )" + nested(127, "0") + "}",
            std::nullopt}),
    vamu::testing::RowName());

TEST(TelemetrySettingTest, DirectoryInPlaceOfFileGivesNoAnswer) {
  TempDir tmp;
  // Writing a file "x" below it turns the settings path itself into a directory.
  write_file(tmp / "config/vamu_settings.json/x", "");
  EXPECT_EQ(read_telemetry_setting_file(tmp / "config/vamu_settings.json"), std::nullopt);
}

// Files the application never writes but anyone able to plant one could: they give no answer
// at once, never block, and never read more than 1 MiB.
TEST(TelemetrySettingTest, HostileFilesGiveNoAnswerWithoutBlocking) {
  TempDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = tmp / "zero";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  // Says false on purpose: "off" can come only from a file that was really read and parsed, since
  // the default for a missing key is on.
  const std::string disabled = R"({"general": {"telemetry_enabled": false}})";
  // Padded with spaces, which JSON allows after the value, to exactly 1048576 bytes, the largest
  // size still read. The next file is one byte longer and must give no answer although its JSON is
  // just as valid.
  write_file(tmp / "full", disabled + std::string((1 << 20) - disabled.size(), ' '));
  write_file(tmp / "over", disabled + std::string((1 << 20) + 1 - disabled.size(), ' '));
  // In a child, the alarm's signal ends that process and not the test program; the exit status
  // checked below would then not be 0.
  const auto out = testing::run_in_child({}, [&] {
    ::alarm(20);  // a blocked open fails the test instead of hanging it
    // Tells the three answers apart; testing the optional alone would show "off" and "on" as the
    // same.
    auto show = [](std::optional<bool> v) { return !v ? "none" : *v ? "on" : "off"; };
    for (const char* name : {"fifo", "zero", "full", "over"}) {
      std::printf("%s=%s ", name, show(read_telemetry_setting_file(tmp / name)));
    }
  });
  EXPECT_EQ(out.exit_status, 0);
  EXPECT_EQ(out.out, "fifo=none zero=none full=off over=none ");
}

// The whole road: data root from the environment, settings file below it, read again on
// every call.
TEST(TelemetrySettingTest, ReadsTheDataRootsSettingsFileEveryTime) {
  TempDir tmp;
  const std::string settings = tmp / "root/config/vamu_settings.json";
  write_file(settings, R"({"general": {"telemetry_enabled": false}})");
  // XDG_DATA_HOME also points into the temporary directory, so the user's real data directory
  // plays no part. The empty stderr at the end shows that the root was taken without the fallback
  // line.
  const auto out = testing::run_in_child(
      {{"VAMU_APP_DATA_DIR", tmp / "root"}, {"XDG_DATA_HOME", tmp / "xdg"}}, [&] {
        auto show = [](std::optional<bool> v) { return !v ? "none" : *v ? "on" : "off"; };
        std::printf("%s ", show(read_telemetry_setting()));
        write_file(settings, R"({"general": {"telemetry_enabled": true}})");
        std::printf("%s ", show(read_telemetry_setting()));
        ::unlink(settings.c_str());
        // With the file gone the answer must be none, not the "on" read just before, so a
        // remembered value would show here.
        std::printf("%s", show(read_telemetry_setting()));
      });
  EXPECT_EQ(out.out, "off on none");
  EXPECT_EQ(out.err, "");
}

// The byte 0xFF makes the platform base directory invalid UTF-8. The expected answer is none even
// though VAMU_APP_DATA_DIR names an existing directory, and nothing may be printed to stderr.
TEST(TelemetrySettingTest, NoDataRootGivesNoAnswer) {
  TempDir tmp;
  const auto out = testing::run_in_child(
      {{"VAMU_APP_DATA_DIR", tmp.path()}, {"XDG_DATA_HOME", tmp / "\xff"}},
      [&] { std::printf("%s", read_telemetry_setting() ? "answer" : "none"); });
  EXPECT_EQ(out.out, "none");
  EXPECT_EQ(out.err, "");
}

}  // namespace
}  // namespace vamu
