// The crash-context text: exact written form, reading rules and error texts, round trips.
#include "crash_context/crash_context_json.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "test_support/case_name.h"

namespace vamu {
namespace {

// Checks the exact text written for a crash-context record, that written text reads back as an
// equal record, and what the reader accepts or rejects. Small builder functions supply the
// records; the writing tests compare them with literal text, while the round-trip and reading
// tests run one body over a table of named rows. The record built here, the seven required fields
// plus a ready state, is the base that the reading rows modify, so its values have to match those
// in kRest and kArray17.
CrashContext minimal() {
  CrashContext c;
  c.mode = CrashMode::Crash;
  c.machine_id = "m";
  c.app_path = "/a";
  c.app_version = "1";
  c.telemetry_enabled = true;
  c.dsn = "d";
  c.timestamp = "t";
  c.state = CrashState::Ready;
  return c;
}

// Must agree member for member with kNativeCrashText, since the pair is used both ways: written in
// SerializeTest and read in the Example row. location, backtrace and event_id are not set and so
// appear as null, while trace_id, span_id, operation, release_channel and failure_reason do not
// appear at all.
CrashContext native_crash_ready() {
  CrashContext c;
  c.mode = CrashMode::Crash;
  c.message = "Vamu crashed unexpectedly.";
  c.app_pid = 4242;
  c.machine_id = "machine-1";
  c.app_path = "/opt/vamu/vamu";
  c.app_version = "1.2.3";
  c.telemetry_enabled = true;
  c.dump_path = "/home/u/.local/share/ai.vamu/data/crashes/20240501-100000.dmp";
  c.dsn = "https://key@o1.ingest.example.com/42";
  c.timestamp = "2024-05-01T10:00:00Z";
  c.state = CrashState::Ready;
  return c;
}

const char* const kNativeCrashText =
    "{\n"
    "  \"mode\": \"crash\",\n"
    "  \"message\": \"Vamu crashed unexpectedly.\",\n"
    "  \"location\": null,\n"
    "  \"backtrace\": null,\n"
    "  \"event_id\": null,\n"
    "  \"app_pid\": 4242,\n"
    "  \"machine_id\": \"machine-1\",\n"
    "  \"app_path\": \"/opt/vamu/vamu\",\n"
    "  \"app_version\": \"1.2.3\",\n"
    "  \"telemetry_enabled\": true,\n"
    "  \"dump_path\": \"/home/u/.local/share/ai.vamu/data/crashes/20240501-100000.dmp\",\n"
    "  \"dsn\": \"https://key@o1.ingest.example.com/42\",\n"
    "  \"timestamp\": \"2024-05-01T10:00:00Z\",\n"
    "  \"state\": \"ready\"\n"
    "}";

// Sets the 19 fields that the array form can carry and leaves since_boot_ns unset, because
// kArray19 must read back as this same record. A test that needs the twentieth field adds it
// itself.
CrashContext everything() {
  CrashContext c;
  c.mode = CrashMode::ShutdownTimeout;
  c.message = "shutdown hung";
  c.location = "database_close";
  c.backtrace = "0: main\n1: start";
  c.event_id = "0123456789abcdef0123456789abcdef";
  // The largest u32, 2^32 - 1, so that a signed or narrower conversion on either path would show.
  c.app_pid = 4294967295u;
  c.trace_id = "trace";
  c.span_id = "span";
  c.operation = OperationInfo{"import", "op-1", "replay-1"};
  c.release_channel = "beta";
  c.machine_id = "mid";
  c.app_path = "/app";
  c.app_version = "2.0";
  c.telemetry_enabled = false;
  c.dump_path = "/d.dmp";
  c.dsn = "dsn";
  // The field is plain text and no date is parsed, so the fraction .12 has to come back as it
  // stands.
  c.timestamp = "2024-05-01T10:00:00.12Z";
  c.state = CrashState::Failed;
  c.failure_reason = "no dump";
  return c;
}

TEST(SerializeTest, NativeCrashExample) {
  EXPECT_EQ(serialize_crash_context(native_crash_ready()), kNativeCrashText);
}

// Thirteen is the seven required fields, the five written as null when absent, and state.
TEST(SerializeTest, EveryOptionalAbsentGivesThirteenMembers) {
  CrashContext c = minimal();
  // A state other than the default Ready shows that the written name comes from the record.
  c.state = CrashState::Collecting;
  EXPECT_EQ(serialize_crash_context(c),
            "{\n"
            "  \"mode\": \"crash\",\n"
            "  \"message\": null,\n"
            "  \"location\": null,\n"
            "  \"backtrace\": null,\n"
            "  \"event_id\": null,\n"
            "  \"machine_id\": \"m\",\n"
            "  \"app_path\": \"/a\",\n"
            "  \"app_version\": \"1\",\n"
            "  \"telemetry_enabled\": true,\n"
            "  \"dump_path\": null,\n"
            "  \"dsn\": \"d\",\n"
            "  \"timestamp\": \"t\",\n"
            "  \"state\": \"collecting\"\n"
            "}");
}

// Nineteen counts the top-level members; the three inside operation sit one level deeper, at four
// spaces. The line feed in backtrace is written as a backslash and an n, so the value stays on one
// line.
TEST(SerializeTest, EveryFieldPresentGivesNineteenMembersInOrder) {
  EXPECT_EQ(serialize_crash_context(everything()),
            "{\n"
            "  \"mode\": \"shutdown_timeout\",\n"
            "  \"message\": \"shutdown hung\",\n"
            "  \"location\": \"database_close\",\n"
            "  \"backtrace\": \"0: main\\n1: start\",\n"
            "  \"event_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"app_pid\": 4294967295,\n"
            "  \"trace_id\": \"trace\",\n"
            "  \"span_id\": \"span\",\n"
            "  \"operation\": {\n"
            "    \"command\": \"import\",\n"
            "    \"operation_id\": \"op-1\",\n"
            "    \"replay_id\": \"replay-1\"\n"
            "  },\n"
            "  \"release_channel\": \"beta\",\n"
            "  \"machine_id\": \"mid\",\n"
            "  \"app_path\": \"/app\",\n"
            "  \"app_version\": \"2.0\",\n"
            "  \"telemetry_enabled\": false,\n"
            "  \"dump_path\": \"/d.dmp\",\n"
            "  \"dsn\": \"dsn\",\n"
            "  \"timestamp\": \"2024-05-01T10:00:00.12Z\",\n"
            "  \"state\": \"failed\",\n"
            "  \"failure_reason\": \"no dump\"\n"
            "}");
}

// Whether a member is written depends on the optional holding something, not on what it holds: ""
// and 0 are values and must not be taken for absent.
TEST(SerializeTest, EmptyStringsAreValuesAndPidZeroIsWritten) {
  CrashContext c = minimal();
  c.message = "";
  c.app_pid = 0;
  // command and operation_id are empty but present and come out as ""; replay_id is absent and
  // leaves no key behind.
  c.operation = OperationInfo{"", "", std::nullopt};
  c.failure_reason = "";
  const std::string text = serialize_crash_context(c);
  // Starting the pattern at a line feed and two spaces ties the match to a top-level member.
  EXPECT_NE(text.find("\n  \"message\": \"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"app_pid\": 0,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"operation\": {\n    \"command\": \"\",\n    \"operation_id\": \"\"\n"
                      "  },\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("replay_id"), std::string::npos);
  // The brace follows without a comma: failure_reason is the last member when since_boot_ns is
  // absent.
  EXPECT_NE(text.find("\n  \"failure_reason\": \"\"\n}"), std::string::npos) << text;
}

TEST(SerializeTest, TextIsEscapedOnOneLine) {
  CrashContext c = minimal();
  c.message = "Vamu 意外崩溃。\nline\ttab \"q\" back\\slash /\x7f";
  // The length is given because a constructor taking just the pointer would stop at the zero byte.
  // It counts 3 + 1 + 4 + 1 + 1 + 3 + 1 = 14 bytes.
  c.backtrace = std::string("nul\0bell\x07 esc\x1b", 14);
  const std::string text = serialize_crash_context(c);
  EXPECT_NE(
      text.find("  \"message\": \"Vamu 意外崩溃。\\nline\\ttab \\\"q\\\" back\\\\slash /\x7f\",\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"backtrace\": \"nul\\u0000bell\\u0007 esc\\u001b\",\n"),
            std::string::npos)
      << text;
}

// The boot-relative time of the report comes last, and only when present: a record without it
// is written as before.
TEST(SerializeTest, BootRelativeTimeIsTheLastMemberWhenPresent) {
  CrashContext c = everything();
  // 2^64 - 1 fits no signed 64-bit integer and is not exact as a double, so the number has to stay
  // unsigned all the way to the text.
  c.since_boot_ns = 18446744073709551615u;
  const std::string text = serialize_crash_context(c);
  // Matching the end also shows that failure_reason now takes a comma and that nothing follows the
  // closing brace.
  EXPECT_TRUE(
      text.ends_with("  \"failure_reason\": \"no dump\",\n"
                     "  \"since_boot_ns\": 18446744073709551615\n}"))
      << text;
  EXPECT_EQ(serialize_crash_context(minimal()).find("since_boot_ns"), std::string::npos);
}

struct RoundTripCase {
  const char* name;
  CrashContext context;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTripCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Shows that nothing is lost between writer and reader. A key spelled differently in the two, for
// instance, would be skipped as unknown on reading, and the record would come back unequal or be
// refused.
TEST_P(RoundTripTest, WrittenTextReadsBackEqual) {
  const auto back = parse_crash_context(serialize_crash_context(GetParam().context));
  // Has to be an ASSERT, since the next line dereferences the result.
  ASSERT_TRUE(back.has_value()) << back.error().joined();
  EXPECT_EQ(*back, GetParam().context);
}

// Starts from everything() and swaps in text that strains the escaping: UTF-8 characters of three
// and four bytes, a zero byte and other control characters. The pid of 0 and the replay_id without
// an operation_id check that absent and present values are kept apart.
CrashContext chinese_and_controls() {
  CrashContext c = everything();
  c.mode = CrashMode::Panic;
  c.message = "应用程序发生了严重错误 😀";
  // Four characters, the zero byte and eleven more make 16; without the length the text would end
  // at "src/".
  c.location = std::string("src/\0main.rs:1:2", 16);
  c.backtrace = "\x01\x02\x1f\b\f\n\r\t\"\\/";
  c.operation = OperationInfo{"导入", std::nullopt, "回放"};
  c.state = CrashState::Collecting;
  // everything() has set a reason, and here an absent one must read back as absent.
  c.failure_reason.reset();
  c.app_pid = 0;
  return c;
}

// Between them the rows use all three modes and all three states, so each name passes through the
// tables in both directions.
INSTANTIATE_TEST_SUITE_P(Records, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Minimal", minimal()},
                                           RoundTripCase{"NativeCrashReady", native_crash_ready()},
                                           RoundTripCase{"EveryField", everything()},
                                           RoundTripCase{"ChineseAndControlCharacters",
                                                         chinese_and_controls()},
                                           RoundTripCase{"WithBootRelativeTime",
                                                         [] {
                                                           CrashContext c = native_crash_ready();
                                                           // Can make the round trip because the writer
                                                           // produces the object form, the one form in which
                                                           // this field is read.
                                                           c.since_boot_ns = 123456789012345u;
                                                           return c;
                                                         }()}),
                         vamu::testing::RowName());

// Reading: (input, record or exact error).
struct ReadCase {
  std::string name;
  std::string input;
  // A record means that the read must succeed and give an equal one; a string is the whole error
  // text, position included.
  std::variant<CrashContext, std::string> expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The required members of minimal(), to append after the member under test.
const std::string kRest = R"("mode":"crash","machine_id":"m","app_path":"/a","app_version":"1",)"
                          R"("telemetry_enabled":true,"dsn":"d","timestamp":"t")";

// Takes a plain function pointer, so the lambdas passed in cannot capture and each spells out its
// own values. One with an empty body gives minimal() itself.
CrashContext modified(void (*change)(CrashContext&)) {
  CrashContext c = minimal();
  change(c);
  return c;
}

std::string without_line(const std::string& text, int line) {
  std::string out;
  int current = 1;
  std::size_t start = 0;
  // With <= the piece after a final line feed is visited even when it is empty. The last round
  // sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may have no line feed; the end of the text then serves as its end.
    if (end == std::string::npos) end = text.size();
    if (current != line) {
      if (!out.empty()) out += '\n';
      out += text.substr(start, end - start);
    }
    ++current;
    start = end + 1;
  }
  return out;
}

// The array form of everything(): values go by position, in the order of the field table, and
// operation is an array of command, operation_id and replay_id. In the raw string the \n stays two
// characters, which the JSON reader turns into a line feed.
const std::string kArray19 =
    R"(["shutdown_timeout","shutdown hung","database_close","0: main\n1: start",)"
    R"("0123456789abcdef0123456789abcdef",4294967295,"trace","span",)"
    R"(["import","op-1","replay-1"],"beta","mid","/app","2.0",false,"/d.dmp","dsn",)"
    R"("2024-05-01T10:00:00.12Z","failed","no dump"])";
// Ends with timestamp, position 16 counted from 0. The missing state and failure_reason give a
// ready state and no reason, so the result equals minimal(). The nulls at positions 1 to 9 have to
// be written out, because only elements at the end can be left off.
const std::string kArray17 =
    R"(["crash",null,null,null,null,null,null,null,null,null,"m","/a","1",true,null,"d","t"])";
// Ends with trace_id, position 6. The reader lets span_id, operation and release_channel be
// missing and then stops at machine_id, position 10, which is required. That is why the error says
// length 10 and not 7.
const std::string kArray7 = R"(["crash",null,null,null,null,1,"t"])";
// Replaces the closing bracket with a twentieth element. That element is the last character but
// one, hence the expected column size() - 1. kArray19 has to be defined above, since these globals
// are initialised in order of definition.
const std::string kArray20 = kArray19.substr(0, kArray19.size() - 1) + ",1]";

// A number or string of the wrong kind is reported at its last byte, a repeated key at its closing
// quote, a missing field at the closing brace. In {"app_pid":-1, the number takes columns 12 and
// 13, so the error names 13. A null for a mode or state is reported at its first byte instead:
// column 9 in {"mode":null}. Missing fields are looked for in declared order, so an object with
// just timestamp, mode and dsn is told of machine_id. A bad value is reported before any missing
// field.
std::vector<ReadCase> read_cases() {
  return {
      {"Example", kNativeCrashText, native_crash_ready()},
      {"ExampleWithoutMode", without_line(kNativeCrashText, 2),
       "missing field `mode` at line 15 column 1"},
      {"Empty", "", "EOF while parsing a value at line 1 column 0"},
      {"EmptyObject", "{}", "missing field `mode` at line 1 column 2"},
      {"OnlyMode", R"({"mode":"crash"})", "missing field `machine_id` at line 1 column 16"},
      {"RequiredInDeclaredOrder", R"({"timestamp":"t","mode":"crash","dsn":"d"})",
       "missing field `machine_id` at line 1 column 42"},
      {"EmptyArray", "[]",
       "invalid length 0, expected struct CrashContext with 19 elements at line 1 column 2"},
      {"Null", "null", "invalid type: null, expected struct CrashContext at line 1 column 4"},
      {"String", "\"x\"",
       "invalid type: string \"x\", expected struct CrashContext at line 1 column 3"},
      {"NotAValue", "x", "expected value at line 1 column 1"},
      {"KeysInAnyOrderUnknownSkipped",
       R"({"extra":{"deep":[[[[{"x":null}]]]]},"timestamp":"t","dsn":"d","telemetry_enabled":true,)"
       R"("app_version":"1","app_path":"/a","machine_id":"m","mode":"crash","extra":7})",
       minimal()},
      {"NullOptionalsAreAbsent",
       R"({"message":null,"location":null,"backtrace":null,"event_id":null,"app_pid":null,)"
       R"("trace_id":null,"span_id":null,"operation":null,"release_channel":null,)"
       R"("dump_path":null,"failure_reason":null,)" +
           kRest + "}",
       minimal()},
      {"StateMissingIsReady", "{" + kRest + "}", minimal()},
      {"StateCollecting", R"({"state":"collecting",)" + kRest + "}",
       modified([](CrashContext& c) { c.state = CrashState::Collecting; })},
      {"StateNull", R"({"state":null,)" + kRest + "}", "expected value at line 1 column 10"},
      {"StateUnknown", R"({"state":"Ready",)" + kRest + "}",
       "unknown variant `Ready`, expected one of `collecting`, `ready`, `failed` at line 1 "
       "column 16"},
      {"ModeCapitalised", R"({"mode":"Crash",)" + kRest + "}",
       "unknown variant `Crash`, expected one of `crash`, `panic`, `shutdown_timeout` at line 1 "
       "column 15"},
      {"ModeAsObject",
       R"({"machine_id":"m","app_path":"/a","app_version":"1",)"
       R"("telemetry_enabled":true,"dsn":"d","timestamp":"t","mode":{"panic":null}})",
       modified([](CrashContext& c) { c.mode = CrashMode::Panic; })},
      {"ModeShutdownTimeout",
       R"({"mode":"shutdown_timeout","machine_id":"m","app_path":"/a",)"
       R"("app_version":"1","telemetry_enabled":true,"dsn":"d",)"
       R"("timestamp":"t"})",
       modified([](CrashContext& c) { c.mode = CrashMode::ShutdownTimeout; })},
      {"ModeHyphenated", R"({"mode":"shutdown-timeout"})",
       "unknown variant `shutdown-timeout`, expected one of `crash`, `panic`, "
       "`shutdown_timeout` at line 1 column 26"},
      {"ModeNull", R"({"mode":null})", "expected value at line 1 column 9"},
      {"PidNegative", R"({"app_pid":-1,)" + kRest + "}",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"PidTooLarge", R"({"app_pid":4294967296,)" + kRest + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"PidBeyond64Bits", R"({"app_pid":99999999999999999999,)" + kRest + "}",
       "invalid value: integer `99999999999999999999`, expected u32 at line 1 column 31"},
      {"PidFraction", R"({"app_pid":1.5,)" + kRest + "}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {"PidExponent", R"({"app_pid":1e3,)" + kRest + "}",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 14"},
      {"PidLargeExponent", R"({"app_pid":1E+21,)" + kRest + "}",
       "invalid type: floating point `1e21`, expected u32 at line 1 column 16"},
      {"PidTinyFraction", R"({"app_pid":-2.5e-300,)" + kRest + "}",
       "invalid type: floating point `-2.5e-300`, expected u32 at line 1 column 20"},
      {"PidString", R"({"app_pid":"42",)" + kRest + "}",
       "invalid type: string \"42\", expected u32 at line 1 column 15"},
      {"PidLargest", R"({"app_pid":4294967295,)" + kRest + "}",
       modified([](CrashContext& c) { c.app_pid = 4294967295u; })},
      {"TelemetryString", R"({"telemetry_enabled":"true",)" + kRest + "}",
       "invalid type: string \"true\", expected a boolean at line 1 column 27"},
      {"MachineIdNull", R"({"machine_id":null,)" + kRest + "}",
       "invalid type: null, expected a string at line 1 column 18"},
      {"MessageNumber", R"({"message":5,)" + kRest + "}",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"DuplicateEqualValues", R"({"dsn":"a","dsn":"a",)" + kRest + "}",
       "duplicate field `dsn` at line 1 column 16"},
      {"DuplicateNullOptional", R"({"message":null,"message":"x"})",
       "duplicate field `message` at line 1 column 25"},
      {"DuplicateUnknownAccepted", R"({"x":1,"x":2,)" + kRest + "}", minimal()},
      {"StringsAsTheyStand",
       R"({"mode":"crash","machine_id":"","app_path":"no such file","app_version":"",)"
       R"("telemetry_enabled":false,"dsn":"","timestamp":"yesterday","event_id":"e"})",
       modified([](CrashContext& c) {
         // Text fields are stored as given: an empty machine_id and a timestamp that is no date
         // are both accepted.
         c.machine_id = "";
         c.app_path = "no such file";
         c.app_version = "";
         c.telemetry_enabled = false;
         c.dsn = "";
         c.timestamp = "yesterday";
         c.event_id = "e";
       })},
      // The boot-relative time, added later: any unsigned 64-bit number, or null or missing
      // (a file written before it) for absent; in the object form only.
      {"BootRelativeTime", R"({"since_boot_ns":18446744073709551615,)" + kRest + "}",
       modified([](CrashContext& c) { c.since_boot_ns = 18446744073709551615u; })},
      {"BootRelativeTimeNull", R"({"since_boot_ns":null,)" + kRest + "}", minimal()},
      {"BootRelativeTimeNegative", R"({"since_boot_ns":-1,)" + kRest + "}",
       "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {"BootRelativeTimeAsText", R"({"since_boot_ns":"1",)" + kRest + "}",
       "invalid type: string \"1\", expected u64 at line 1 column 20"},
      {"BootRelativeTimeRepeated", R"({"since_boot_ns":1,"since_boot_ns":1,)" + kRest + "}",
       "duplicate field `since_boot_ns` at line 1 column 34"},
      {"WhitespaceAfter", "{" + kRest + "}\n \t\r\n", minimal()},
      {"ByteAfter", "{" + kRest + "}\nx", "trailing characters at line 2 column 1"},
      {"SecondValue", "{" + kRest + "} {}",
       "trailing characters at line 1 column " + std::to_string(kRest.size() + 4)},
      {"Array19", kArray19, everything()},
      {"Array17", kArray17, modified([](CrashContext&) {})},
      {"Array7", kArray7,
       "invalid length 10, expected struct CrashContext with 19 elements at line 1 column " +
           std::to_string(kArray7.size())},
      {"Array3", R"(["crash",null,null])",
       "invalid length 3, expected struct CrashContext with 19 elements at line 1 column 19"},
      {"Array20", kArray20,
       "trailing characters at line 1 column " + std::to_string(kArray20.size() - 1)},
      {"ArrayTrailingComma", kArray17.substr(0, kArray17.size() - 1) + ",]",
       "trailing comma at line 1 column " + std::to_string(kArray17.size() + 1)},
      {"OperationEmptyObject", R"({"operation":{},)" + kRest + "}",
       "missing field `command` at line 1 column 15"},
      {"OperationEmptyArray", R"({"operation":[],)" + kRest + "}",
       "invalid length 0, expected struct OperationInfo with 3 elements at line 1 column 15"},
      {"OperationCommandOnly", R"({"operation":["run"],)" + kRest + "}",
       modified([](CrashContext& c) {
         // The array form of an operation needs only the command; the two ids may be missing from
         // its end. Each {} is an absent optional.
         c.operation = OperationInfo{"run", {}, {}};
       })},
      {"OperationObject",
       R"({"operation":{"x":[1],"replay_id":"r","command":"c","operation_id":null},)" + kRest + "}",
       modified([](CrashContext& c) {
         // The unknown key x is skipped, the keys come in another order than the array form's, and
         // a null operation_id counts as absent.
         c.operation = OperationInfo{"c", {}, "r"};
       })},
      {"OperationCommandNull", R"({"operation":{"command":null},)" + kRest + "}",
       "invalid type: null, expected a string at line 1 column 28"},
      {"OperationFourElements", R"({"operation":["a","b","c","d"],)" + kRest + "}",
       "trailing characters at line 1 column 27"},
      {"OperationDuplicate", R"({"operation":{"command":"a","command":"a"},)" + kRest + "}",
       "duplicate field `command` at line 1 column 37"},
      {"OperationString", R"({"operation":"run",)" + kRest + "}",
       "invalid type: string \"run\", expected struct OperationInfo at line 1 column 18"},
      {"ErrorInsideObjectBeforeMissingCheck", R"({"mode":"crash","dsn":1})",
       "invalid type: integer `1`, expected a string at line 1 column 23"},
      {"InvalidUtf8", "{\"machine_id\":\"\xff\"}",
       "invalid unicode code point at line 1 column 17"},
  };
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, RecordOrExactError) {
  const auto& c = GetParam();
  const auto got = parse_crash_context(c.input);
  // get_if gives null when the row holds a string, so this one test picks between the success and
  // the error branch.
  if (const auto* want = std::get_if<CrashContext>(&c.expected)) {
    ASSERT_TRUE(got.has_value()) << got.error().joined();
    EXPECT_EQ(*got, *want);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().joined(), std::get<std::string>(c.expected));
    // The position is part of the one message; no further cause may hang beneath it.
    EXPECT_TRUE(got.error().causes().empty());
  }
}

// ValuesIn copies the rows, so the temporary vector from read_cases() need not outlive the call.
INSTANTIATE_TEST_SUITE_P(Texts, ReadTest, ::testing::ValuesIn(read_cases()),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
