// Reading the panic metadata record.
#include "crash_context/panic_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "test_support/case_name.h"

namespace vamu {
namespace {

// Runs a table of message bodies through parse_panic_metadata and compares each result with either
// a whole record or the exact error text, position included. The helper functions build the
// records that several rows share. One parameterized test serves both outcomes, choosing its
// branch by what the row expects.
struct PanicCase {
  std::string name;
  std::string body;
  // The alternative held decides the outcome wanted: a PanicMetadata means the body must parse, a
  // string means it must fail with exactly that text.
  std::variant<PanicMetadata, std::string> expected;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of the raw
// body, which may run to 20,000 brackets or hold control characters.
void PrintTo(const PanicCase& c, std::ostream* os) { *os << c.name; }

// Expected by both the object row and the array row, which shows that the two forms give the same
// record.
PanicMetadata full() {
  PanicMetadata m;
  m.message = "called `Option::unwrap()` on a `None` value";
  m.location = "src/worker.rs:120:17";
  m.backtrace = "0: std::panicking\n1: main";
  m.trace_id = "t";
  m.span_id = "s";
  m.operation = OperationInfo{"import", "op", "rp"};
  return m;
}

PanicMetadata only_location() {
  PanicMetadata m;
  m.location = "database_close";
  return m;
}

PanicMetadata only_message(std::string text) {
  PanicMetadata m;
  m.message = std::move(text);
  return m;
}

// Columns count from 1 and name the place where reading stopped. In MessageTwice the second name's
// closing quote is character 24, so the duplicate is reported at column 24, before its value is
// read. ArrayTwo fails because the third field must be present, while ThreeNulls passes with the
// last three left out. UnknownDeeplyNested shows that a skipped value may nest 10,000 levels deep.
const PanicCase kCases[] = {
    {"EmptyObject", "{}", PanicMetadata{}},
    {"Nulls", R"({"message": null, "operation": null})", PanicMetadata{}},
    {"Full",
     R"({"message":"called `Option::unwrap()` on a `None` value","location":"src/worker.rs:120:17",)"
     R"("backtrace":"0: std::panicking\n1: main","trace_id":"t","span_id":"s",)"
     R"("operation":{"command":"import","operation_id":"op","replay_id":"rp"}})",
     full()},
    {"ShutdownPhaseOnly", R"({"location":"database_close"})", only_location()},
    {"UnknownDeeplyNested",
     "{\"x\":" + std::string(10000, '[') + std::string(10000, ']') +
         ",\"location\":\"database_close\"}",
     only_location()},
    {"LineFeedAfter", "{}\n", PanicMetadata{}},
    {"EscapesDecoded", R"({"message":"\u5d29\u6e83 \ud83d\ude00 \"q\""})",
     only_message("崩溃 😀 \"q\"")},
    {"SecondValue", "{} {}", "trailing characters at line 1 column 4"},
    {"Empty", "", "EOF while parsing a value at line 1 column 0"},
    {"Whitespace", " \n\t", "EOF while parsing a value at line 2 column 1"},
    {"NotARecord", "42",
     "invalid type: integer `42`, expected struct PanicMetadata at line 1 column 2"},
    {"NotARecordString", "\"boom\"",
     "invalid type: string \"boom\", expected struct PanicMetadata at line 1 column 6"},
    {"ThreeNulls", "[null,null,null]", PanicMetadata{}},
    {"ArrayFull",
     R"(["called `Option::unwrap()` on a `None` value","src/worker.rs:120:17",)"
     R"("0: std::panicking\n1: main","t","s",{"command":"import","operation_id":"op",)"
     R"("replay_id":"rp"}])",
     full()},
    {"ArrayTwo", "[null,null]",
     "invalid length 2, expected struct PanicMetadata with 6 elements at line 1 column 11"},
    {"ArraySeven", "[null,null,null,null,null,null,null]",
     "trailing characters at line 1 column 32"},
    {"OperationWithoutCommand", R"({"operation":{"operation_id":"x"}})",
     "missing field `command` at line 1 column 33"},
    {"OperationCommandNull", R"({"operation":{"command":null}})",
     "invalid type: null, expected a string at line 1 column 28"},
    {"OperationEmptyArray", R"({"operation":[]})",
     "invalid length 0, expected struct OperationInfo with 3 elements at line 1 column 15"},
    {"MessageTwice", R"({"message":"a","message":"b"})",
     "duplicate field `message` at line 1 column 24"},
    {"MessageNumber", R"({"message":1})",
     "invalid type: integer `1`, expected a string at line 1 column 12"},
    {"MessageArray", R"({"message":["a"]})",
     "invalid type: sequence, expected a string at line 1 column 11"},
    {"BrokenString", "{\"message\":\"a\x01\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
};

class PanicMetadataTest : public ::testing::TestWithParam<PanicCase> {};

TEST_P(PanicMetadataTest, RecordOrExactError) {
  const auto& c = GetParam();
  const auto got = parse_panic_metadata(c.body);
  if (const auto* want = std::get_if<PanicMetadata>(&c.expected)) {
    // ASSERT stops the test here on failure, so the dereference below never touches a missing
    // value; error() is evaluated only when the check has failed.
    ASSERT_TRUE(got.has_value()) << got.error().joined();
    EXPECT_EQ(*got, *want);
  } else {
    ASSERT_FALSE(got.has_value());
    // The whole joined text is compared, so a change of wording or of position in the JSON reader
    // shows up here.
    EXPECT_EQ(got.error().joined(), std::get<std::string>(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, PanicMetadataTest, ::testing::ValuesIn(kCases),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
