// The event JSON of reports: exact texts for a table of contexts, the size limits, and
// Python's JSON module as an independent check of the form (valid, compact, keys sorted).
#include "vamu-reporter/src/upload/event.h"

#include <gtest/gtest.h>

#include "crash_context/crash_context_json.h"
#include "data_dirs/app_identifier.h"
#include "net/testing/test_support.h"
#include "test_support/case_name.h"
#include "vamu-reporter/src/upload/utf8_text.h"

namespace vamu {
namespace {

// Compares whole event texts byte for byte with written-out expectations, so a changed key, order
// or absent member fails a row. One builder supplies a context without optional parts, each case
// adds what it is about, and a helper lays the shared members around the case's own. The same
// cases then go through Python as a second reading. Later tests search for fragments in events
// with oversized texts, and small tables drive location stripping, digit blanking and truncation
// directly.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// Message, location, backtrace, channel, trace ids and operation stay unset here. The application
// path, process id, dump path and DSN are filled in, yet none of them reaches the event text.
CrashContext base_context(CrashMode mode) {
  CrashContext c;
  c.mode = mode;
  c.machine_id = "m-1";
  c.app_path = "/opt/vamu/vamu";
  c.app_version = "1.4.2";
  c.dsn = "https://k@h.example/42";
  c.timestamp = "2024-05-01T10:00:00Z";
  c.app_pid = 4242;
  c.dump_path = "/tmp/x.dmp";
  return c;
}

// Brand and microcode show up twice in the expected texts, in the cpu context and as "cpu." tags,
// while the vendor and the signature numbers appear only in the context. The microcode number 0xF0
// is expected as the text "0xf0".
CpuContext full_cpu() {
  return cpu_context_from({"GenuineIntel", "Brand X", CpuSignature{6, 158, 10}, 0xF0});
}

// Asks for the identifier instead of spelling it out, so the expected texts follow whatever the
// build uses.
std::string release() { return std::string(app_identifier()) + "@1.4.2"; }

// The members every event has, in their sorted places around `middle`.
std::string common(const std::string& before_event_id, const std::string& between,
                   const std::string& after_release) {
  // The three slots follow the key order: contexts and environment sort before "event_id"; extra,
  // fingerprint, level and message fall between it and "release"; tags come before "timestamp". A
  // non-empty slot must end with its own comma, as the slots are joined without any.
  return "{" + before_event_id + "\"event_id\":\"" + kId + "\"," + between + "\"release\":\"" +
         release() + "\"," + after_release +
         "\"timestamp\":\"2024-05-01T10:00:00Z\",\"user\":{\"id\":\"m-1\"}}";
}

struct EventCase {
  const char* name;
  CrashContext context;
  CpuContext cpu;
  std::string expected;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in failures
// instead of a dump of its bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// Builds a new list on each call. Both the exact-text table and the Python check read it, so a
// case added here is covered by both.
std::vector<EventCase> event_cases() {
  std::vector<EventCase> cases;
  {
    // The location and backtrace are set but missing from the expected text: a native crash
    // reports neither through this event.
    auto c = base_context(CrashMode::Crash);
    c.message = "boom";
    c.location = "src/a.rs:1:2";
    c.backtrace = "bt";
    cases.push_back(
        {"crash_minimal", c, {}, common("", "\"message\":{\"formatted\":\"boom\"},", "")});
  }
  {
    // The channel appears both as the environment and as a tag. Among the tags "release.channel"
    // precedes "replayId", since "l" sorts before "p".
    auto c = base_context(CrashMode::Crash);
    c.message = "boom";
    c.release_channel = "beta";
    c.trace_id = "t1";
    c.span_id = "s1";
    c.operation = OperationInfo{"open", "o1", "r1"};
    cases.push_back(
        {"crash_everything", c, full_cpu(),
         common("\"contexts\":{\"cpu\":{\"brand\":\"Brand X\",\"family\":6,\"microcode\":\"0xf0\","
                "\"model\":158,\"stepping\":10,\"vendor\":\"GenuineIntel\"},"
                "\"trace\":{\"span_id\":\"s1\",\"trace_id\":\"t1\"}},\"environment\":\"beta\",",
                "\"message\":{\"formatted\":\"boom\"},",
                "\"tags\":{\"command\":\"open\",\"cpu.brand\":\"Brand X\",\"cpu.microcode\":"
                "\"0xf0\",\"operation_id\":\"o1\",\"release.channel\":\"beta\",\"replayId\":\"r1\"}"
                ",")});
  }
  {
    // The numbers 12 and 3 become N only in the fingerprint; the extra data and the formatted
    // message keep them. Likewise ":7:13" is gone from the fingerprint but stays in the tag.
    auto c = base_context(CrashMode::Panic);
    c.message = "index 12 out of range for slice of length 3";
    c.location = "src/a.rs:7:13";
    c.backtrace = "bt";
    cases.push_back(
        {"panic_full",
         c,
         {},
         common("",
                "\"extra\":{\"panic_message\":\"index 12 out of range for slice of length 3\","
                "\"rust_backtrace\":\"bt\"},\"fingerprint\":[\"{{ default }}\",\"src/a.rs\","
                "\"index N out of range for slice of length N\"],\"message\":{\"formatted\":"
                "\"index 12 out of range for slice of length 3\"},",
                "\"tags\":{\"panic_location\":\"src/a.rs:7:13\"},")});
  }
  {
    // With an empty message and no location the panic branch is skipped altogether, so the
    // backtrace is dropped too. The empty "formatted" remains, because that member needs only a
    // message that is present.
    auto c = base_context(CrashMode::Panic);
    c.message = "";
    c.backtrace = "bt";
    cases.push_back({"panic_empty_message_only_backtrace",
                     c,
                     {},
                     common("", "\"message\":{\"formatted\":\"\"},", "")});
  }
  {
    // Without a message there is no message member, no "panic_message" and no third fingerprint
    // element. A location with a line but no column is stripped as well.
    auto c = base_context(CrashMode::Panic);
    c.location = "src/worker.rs:120";
    c.backtrace = "bt";
    cases.push_back({"panic_location_and_backtrace",
                     c,
                     {},
                     common("",
                            "\"extra\":{\"rust_backtrace\":\"bt\"},\"fingerprint\":[\"{{ default "
                            "}}\",\"src/worker.rs\"],",
                            "\"tags\":{\"panic_location\":\"src/worker.rs:120\"},")});
  }
  {
    // Nothing is left of the location after stripping, so the message directly follows the default
    // element, while the tag still carries ":3:4".
    auto c = base_context(CrashMode::Panic);
    c.message = "x";
    c.location = ":3:4";
    cases.push_back(
        {"panic_location_strips_to_nothing",
         c,
         {},
         common("",
                "\"extra\":{\"panic_message\":\"x\"},\"fingerprint\":[\"{{ default }}\",\"x\"],"
                "\"message\":{\"formatted\":\"x\"},",
                "\"tags\":{\"panic_location\":\":3:4\"},")});
  }
  {
    // A missing location becomes the phase "unknown" in both the fingerprint and the tag. The
    // backtrace is set but not sent in this mode.
    auto c = base_context(CrashMode::ShutdownTimeout);
    c.message = "hung";
    c.backtrace = "bt";
    cases.push_back({"shutdown_unknown_phase",
                     c,
                     {},
                     common("",
                            "\"fingerprint\":[\"vamu-shutdown-timeout\",\"unknown\"],\"level\":"
                            "\"error\",\"message\":{\"formatted\":\"hung\"},",
                            "\"tags\":{\"report_type\":\"shutdown_timeout\",\"shutdown_phase\":"
                            "\"unknown\"},")});
  }
  {
    // An operation without ids adds only its command tag, and the absent message leaves out the
    // whole message member.
    auto c = base_context(CrashMode::ShutdownTimeout);
    c.location = "flush_settings";
    c.operation = OperationInfo{"quit", std::nullopt, std::nullopt};
    cases.push_back({"shutdown_phase_and_command", c, full_cpu(),
                     common("\"contexts\":{\"cpu\":{\"brand\":\"Brand X\",\"family\":6,"
                            "\"microcode\":\"0xf0\",\"model\":158,\"stepping\":10,\"vendor\":"
                            "\"GenuineIntel\"}},",
                            "\"fingerprint\":[\"vamu-shutdown-timeout\",\"flush_settings\"],"
                            "\"level\":\"error\",",
                            "\"tags\":{\"command\":\"quit\",\"cpu.brand\":\"Brand X\","
                            "\"cpu.microcode\":\"0xf0\",\"report_type\":\"shutdown_timeout\","
                            "\"shutdown_phase\":\"flush_settings\"},")});
  }
  {
    // Three things must vanish: the space and line feed around the version, the empty channel,
    // which gives neither environment nor tag, and the trace id, which has no span id to go with
    // it.
    auto c = base_context(CrashMode::Crash);
    c.app_version = " 1.4.2\n";
    c.release_channel = "";
    c.trace_id = "t1";
    // The quote, backslash, line feed and byte 0x01 must be escaped; the slash, byte 0x7f and the
    // two- and three-byte UTF-8 characters must pass unchanged.
    c.message = "a\"b\\c\n\x01/\x7f\xC3\xA9\xE5\xB4\xA9";
    cases.push_back(
        {"escaping_trim_and_absent_parts",
         c,
         {},
         common("",
                "\"message\":{\"formatted\":\"a\\\"b\\\\c\\n\\u0001/\x7f\xC3\xA9\xE5\xB4"
                "\xA9\"},",
                "")});
  }
  {
    // Written out in full because the release differs from the one common() inserts. The trailing
    // tab survives trimming and appears escaped as \t.
    auto c = base_context(CrashMode::Crash);
    c.app_version = "1.4.2\t";
    cases.push_back({"release_keeps_tab",
                     c,
                     {},
                     "{\"event_id\":\"" + std::string(kId) + "\",\"release\":\"" +
                         std::string(app_identifier()) +
                         "@1.4.2\\t\",\"timestamp\":\"2024-05-01T10:00:00Z\",\"user\":{\"id\":"
                         "\"m-1\"}}"});
  }
  return cases;
}

class EventTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTable, ExactText) {
  EXPECT_EQ(build_event_json(GetParam().context, kId, GetParam().cpu), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventTable, ::testing::ValuesIn(event_cases()),
                         vamu::testing::RowName());

// Python reads each event and writes it back compact with sorted keys: the same bytes.
TEST(EventForm, PythonReadsTheSameCompactSortedText) {
  testing::TempDir dir;
  std::string lines;
  for (const auto& c : event_cases()) {
    // Hex turns each event into one line of plain ASCII, so neither line splitting nor Python's
    // default file encoding can alter its bytes.
    lines += testing::hex_encode(build_event_json(c.context, kId, c.cpu)) + "\n";
  }
  testing::write_file(dir.file("events"), lines);
  testing::write_file(dir.file("check.py"), R"PY(
import json, sys
for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip()).decode("utf-8")
    again = json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    print("same" if again == text else "differs: " + text)
)PY");
  const auto result =
      testing::run_command("python3 " + dir.file("check.py") + " " + dir.file("events"));
  // An event that Python cannot decode or parse raises an exception, which ends the script with a
  // non-zero exit code.
  ASSERT_EQ(result.status, 0);
  std::string expected;
  // One "same" is expected for each case, so a missing output line fails the comparison just as a
  // differing event does.
  for (std::size_t i = 0; i < event_cases().size(); ++i) expected += "same\n";
  EXPECT_EQ(result.output, expected);
}

TEST(EventLimits, PanicTextsCutOnCharacterBoundaries) {
  auto c = base_context(CrashMode::Panic);
  // 8,191 ASCII bytes, then a two-byte character at bytes 8,191 and 8,192.
  c.message = std::string(8191, 'a') + "\xC3\xA9";
  // The three-byte character takes up bytes 32,768 to 32,770, counted from one. Only its first
  // byte fits the limit, so the whole character must go and 32,767 bytes remain.
  c.backtrace = std::string(32767, 'b') + "\xE5\xB4\xA9";
  c.location = std::string(300, 'l') + ":1:2";
  const std::string json = build_event_json(c, kId, {});
  const std::string cut_message = std::string(8191, 'a');
  // The closing quote in the searched text proves that nothing follows the cut; without it a
  // longer value would match too.
  EXPECT_NE(json.find("\"formatted\":\"" + cut_message + "\"}"), std::string::npos);
  EXPECT_NE(json.find("\"panic_message\":\"" + cut_message + "\""), std::string::npos);
  EXPECT_NE(json.find("\"rust_backtrace\":\"" + std::string(32767, 'b') + "\"}"),
            std::string::npos);
  // The tag is cut from the unstripped location: its first 200 characters are all "l", so line and
  // column fall off the end.
  EXPECT_NE(json.find("\"panic_location\":\"" + std::string(200, 'l') + "\"}"), std::string::npos);
  // The fingerprint's location element is cut after stripping.
  EXPECT_NE(json.find("[\"{{ default }}\",\"" + std::string(200, 'l') + "\","), std::string::npos);
}

struct MessageCutCase {
  CrashMode mode;
  std::size_t formatted_bytes;  // of the 8,193-byte message below
};

void PrintTo(const MessageCutCase& c, std::ostream* os) { *os << crash_mode_json_name(c.mode); }

class MessageCutByMode : public ::testing::TestWithParam<MessageCutCase> {};

// "formatted" is cut to 8,192 bytes, on a character boundary, for a panic and a hung
// shutdown alike; a native crash's message goes whole.
TEST_P(MessageCutByMode, FormattedKeepsWhatTheModeAllows) {
  auto c = base_context(GetParam().mode);
  // 8,193 bytes in all. The limit of 8,192 falls inside the last character, so a cut message ends
  // at 8,191 bytes.
  const std::string message = std::string(8191, 'm') + "\xC3\xA9";
  c.message = message;
  const std::string json = build_event_json(c, kId, {});
  // For the native crash the count equals the message length, so the expected text is the whole
  // message.
  const std::string formatted = message.substr(0, GetParam().formatted_bytes);
  EXPECT_NE(json.find("\"message\":{\"formatted\":\"" + formatted + "\"}"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, MessageCutByMode,
                         ::testing::Values(MessageCutCase{CrashMode::Panic, 8191},
                                           MessageCutCase{CrashMode::ShutdownTimeout, 8191},
                                           MessageCutCase{CrashMode::Crash, 8193}),
                         [](const auto& info) {
                           // GoogleTest needs a distinct name for each row; the mode serves, as no
                           // two rows share one.
                           return std::string(crash_mode_json_name(info.param.mode));
                         });

TEST(EventLimits, FingerprintMessageCutBeforeDigitsAreBlanked) {
  auto c = base_context(CrashMode::Panic);
  // 499 letters then digits: the first 500 characters end in one digit.
  c.message = std::string(499, 'x') + "12345";
  const std::string json = build_event_json(c, kId, {});
  // Character 500 is the "1", which becomes the N before the closing quote. The bracket after it
  // shows that the message is the last element and that no other digit left a trace.
  EXPECT_NE(json.find("\"" + std::string(499, 'x') + "N\"]"), std::string::npos) << json;
}

TEST(EventLimits, CrashMessageIsSentWhole) {
  auto c = base_context(CrashMode::Crash);
  // Well above the 8,192 bytes at which the other modes cut.
  c.message = std::string(20000, 'z');
  EXPECT_NE(build_event_json(c, kId, {}).find("\"formatted\":\"" + *c.message + "\""),
            std::string::npos);
}

TEST(EventLimits, ShutdownPhaseCutToTwoHundredCharacters) {
  auto c = base_context(CrashMode::ShutdownTimeout);
  std::string phase;
  // 250 characters of three bytes each make 750 bytes. A limit counted in bytes would keep only 66
  // of them; counted in characters it keeps 200, which are the 600 bytes taken below.
  for (int i = 0; i < 250; ++i) phase += "\xE5\xB4\xA9";
  c.location = phase;
  const std::string json = build_event_json(c, kId, {});
  const std::string cut = phase.substr(0, 600);
  EXPECT_NE(json.find("[\"vamu-shutdown-timeout\",\"" + cut + "\"]"), std::string::npos);
  EXPECT_NE(json.find("\"shutdown_phase\":\"" + cut + "\""), std::string::npos);
}

struct StripCase {
  const char* name;
  std::string location;
  std::string stripped;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class StripTable : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTable, LineAndColumn) {
  EXPECT_EQ(strip_line_column(GetParam().location), GetParam().stripped);
}

// The rows mark where stripping stops. "src/worker.rs:x:17" loses ":17" but keeps ":x", which is
// not a number. A trailing colon with nothing after it leaves the text as it was, and a third
// number from the end is never removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripTable,
    ::testing::Values(StripCase{"LineAndColumn", "src/worker.rs:120:17", "src/worker.rs"},
                      StripCase{"LineOnly", "src/worker.rs:120", "src/worker.rs"},
                      StripCase{"Neither", "src/worker.rs", "src/worker.rs"},
                      StripCase{"ColumnAfterNonNumberKeepsTheRest", "src/worker.rs:x:17",
                                "src/worker.rs:x"},
                      StripCase{"EmptyColumnKept", "src/worker.rs:120:", "src/worker.rs:120:"},
                      StripCase{"OnlyLineAndColumn", ":3:4", ""},
                      StripCase{"OnlyTheLastTwoNumbers", "a:1:2:3", "a:1"},
                      StripCase{"DriveColonKept", "C:\\x.rs:5", "C:\\x.rs"},
                      StripCase{"Empty", "", ""}),
    vamu::testing::RowName());

struct DigitsCase {
  const char* name;
  std::string text;
  std::string blanked;
};

void PrintTo(const DigitsCase& c, std::ostream* os) { *os << c.name; }

class DigitRuns : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(DigitRuns, EachRunBecomesN) {
  EXPECT_EQ(blank_digit_runs(GetParam().text), GetParam().blanked);
}

// A run ends at any other character, so "12.5" gives "N.N" and "0x1f" gives "NxNf". The bytes 0xD9
// 0xA3 encode a digit outside ASCII and are copied unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, DigitRuns,
                         ::testing::Values(DigitsCase{"SeveralRuns", "disk0 failed after 300ms",
                                                      "diskN failed after Nms"},
                                           DigitsCase{"HexNumber", "0x1f", "NxNf"},
                                           DigitsCase{"DecimalPoint", "12.5", "N.N"},
                                           DigitsCase{"NonAsciiDigitKept", "\xD9\xA3 arabic three",
                                                      "\xD9\xA3 arabic three"},
                                           DigitsCase{"Empty", "", ""}),
                         vamu::testing::RowName());

// One limit is applied to the same text twice, first as a count of bytes and then as a count of
// characters.
struct CutCase {
  const char* name;
  std::string text;
  std::size_t limit;
  std::string by_bytes;
  std::string by_chars;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Truncation : public ::testing::TestWithParam<CutCase> {};

TEST_P(Truncation, BytesAndCharacters) {
  EXPECT_EQ(truncate_bytes(GetParam().text, GetParam().limit), GetParam().by_bytes);
  EXPECT_EQ(truncate_chars(GetParam().text, GetParam().limit), GetParam().by_chars);
}

// In the two-byte row a limit of 2 falls inside the second character: by bytes only "a" remains,
// by characters both stay. In the four-byte row 5 bytes hold one whole character and a part of the
// next, which is dropped, while two characters are well under a limit of 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Truncation,
    ::testing::Values(CutCase{"AtTheLimit", "abc", 3, "abc", "abc"},
                      CutCase{"OneOver", "abcd", 3, "abc", "abc"},
                      CutCase{"InsideTwoByteCharacter", "a\xC3\xA9z", 2, "a", "a\xC3\xA9"},
                      CutCase{"InsideFourByteCharacter", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5,
                              "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
                      CutCase{"ZeroLimit", "xyz", 0, "", ""}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
