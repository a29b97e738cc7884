// Record reading on a sample record with every kind of field: object and array forms,
// duplicate, missing and unknown keys, typed values and their error texts.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "json/reader.h"
#include "test_support/case_name.h"

namespace vamu::json {
namespace {

// Reads a sample record through read_record and checks, row by row, either the resulting struct or
// the exact error text. read_record works out which field comes next and calls back with its
// index; the callback in parse_sample reads the value at the cursor with the matching typed read
// and stores it. Those indexes are positions in the field arrays, so a field array and the
// callback that serves it must change together. An inner record is read by a nested read_record on
// the same reader, which leaves the cursor behind the inner value for the outer call to go on.
struct Inner {
  std::string name;
  // Empty both when the key is missing and when its value is null; an empty string is a different
  // result.
  std::optional<std::string> note;
  // Compares the members one by one, so a field added later takes part in the test's comparison
  // without further code.
  bool operator==(const Inner&) const = default;
};

struct Sample {
  // Index into kKinds, as returned by read_variant.
  std::size_t kind = 0;
  std::optional<std::string> text;
  std::optional<std::uint32_t> count;
  bool flag = false;
  std::optional<Inner> inner;
  // Index into kStates. A record without the key keeps this default, so leaving out `state` means
  // 1, "ready".
  std::size_t state = 1;
  bool operator==(const Sample&) const = default;
};

// The order matters twice: it fixes the index that rows expect (0 for "crash"), and it is the
// order in which an unknown variant's error lists the names.
constexpr std::array<std::string_view, 3> kKinds = {"crash", "panic", "shutdown_timeout"};
// Sample's default of 1 points at "ready", so reordering these names changes what a missing
// `state` means.
constexpr std::array<std::string_view, 3> kStates = {"collecting", "ready", "failed"};

// The array form may stop after `name`: `["run"]` would do, but `[]` fails with "invalid length 0,
// expected struct Inner with 2 elements".
constexpr FieldSpec kInnerFields[] = {{"name", Presence::Required}, {"note", Presence::Defaulted}};
constexpr RecordSpec kInnerSpec{"Inner", kInnerFields};

// The array form needs `text` and `flag`, while `inner` and `state` at the end may be left out.
// `count` may be missing too, which shows in the error for `["crash","t"]`: index 2 is passed over
// as defaulted, index 3 (`flag`) has to be there, and the text says "invalid length 3" although
// the array holds two elements.
constexpr FieldSpec kSampleFields[] = {
    {"kind", Presence::Required}, {"text", Presence::Nullable},   {"count", Presence::Defaulted},
    {"flag", Presence::Required}, {"inner", Presence::Defaulted}, {"state", Presence::Defaulted},
};
// The name goes into the error texts as "struct Sample". The spec only views the field array,
// which must outlive it; both are constants at namespace scope.
constexpr RecordSpec kSampleSpec{"Sample", kSampleFields};

// Turns a typed read into the Status a field callback returns, leaving `out` untouched on failure.
// T is deduced from both arguments, so the target must have exactly the type that was read.
template <class T>
Status store(Result<T> r, T& out) {
  if (!r) return fail(std::move(r).error());
  out = std::move(*r);
  return {};
}

// A null leaves `out` as it is, which is empty here because Sample starts that way and a repeated
// key is refused before its value is read.
Status read_inner(Reader& r, std::optional<Inner>& out) {
  // When no null follows, read_null has consumed nothing but whitespace, so read_record below
  // still sees the whole value.
  auto null = r.read_null();
  if (!null) return fail(null.error());
  if (*null) return {};
  // Filled aside and moved out only after the record has been read to its end, so a failure
  // halfway never leaves a partly read Inner in `out`.
  Inner inner;
  auto s = r.read_record(kInnerSpec, [&](std::size_t i) -> Status {
    if (i == 0) return store(r.read_string(), inner.name);
    // Index 1, the only other field in kInnerFields.
    return store(r.read_optional_string(), inner.note);
  });
  if (!s) return s;
  out = std::move(inner);
  return {};
}

Result<Sample> parse_sample(std::string_view text) {
  // The return type is spelled out because the body returns both a failure and a Sample, and both
  // have to convert to one type.
  return read_document(text, [](Reader& r) -> Result<Sample> {
    Sample out;
    // In object form the calls come in the order of the keys in the input, so a case must not rely
    // on another field having been read before.
    auto s = r.read_record(kSampleSpec, [&](std::size_t i) -> Status {
      switch (i) {
        case 0:
          // Accepts `"panic"` as well as `{"panic":null}`; both give index 1. A null, number or
          // list here fails with "expected value" instead of an "invalid type" text.
          return store(r.read_variant(kKinds), out.kind);
        case 1:
          return store(r.read_optional_string(), out.text);
        case 2: {
          // Null has to be tried first, because read_u32 refuses it as an invalid type.
          auto null = r.read_null();
          if (!null) return fail(null.error());
          if (*null) {
            out.count.reset();
            return {};
          }
          // Read into a plain integer, since store() cannot put a std::uint32_t straight into the
          // optional.
          std::uint32_t v = 0;
          // `-0` is accepted and gives 0. 4294967296 is one above the largest u32 and fails as an
          // invalid value, while `1.5` fails as an invalid type.
          if (auto st = store(r.read_u32(), v); !st) return st;
          out.count = v;
          return {};
        }
        case 3:
          // No null is accepted here: the field is either true or false.
          return store(r.read_bool(), out.flag);
        case 4:
          return read_inner(r, out.inner);
        // Index 5, `state`. The key may be missing, but a null given for it is refused, as
        // read_variant takes only a string or an object.
        default:
          return store(r.read_variant(kStates), out.state);
      }
    });
    if (!s) return fail(std::move(s).error());
    return out;
  });
}

struct RecordCase {
  const char* name;
  std::string input;
  // A string literal in a row selects the error alternative, because it converts to std::string
  // and not to Sample.
  std::variant<Sample, std::string> expected;  // the record, or the exact error text
};

// The input is printed escaped, so rows with line feeds or tabs stay on one line in a failure.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name << " " << ::testing::PrintToString(c.input);
}

// Sets just the two fields without a default in the spec; the rest keep Sample's initial values,
// which is what an input with only `kind` and `flag` must produce.
Sample sample(std::size_t kind, bool flag) {
  Sample s;
  s.kind = kind;
  s.flag = flag;
  return s;
}

// Takes the sample by value and returns the changed copy, as the helpers below do, so calls can be
// nested: with_count(with_text(sample(0, true), "hi"), 7).
Sample with_text(Sample s, std::string text) {
  s.text = std::move(text);
  return s;
}
// A count of 0 is a present value and does not equal a sample without a count.
Sample with_count(Sample s, std::uint32_t count) {
  s.count = count;
  return s;
}
Sample with_inner(Sample s, Inner inner) {
  s.inner = std::move(inner);
  return s;
}
Sample with_state(Sample s, std::size_t state) {
  s.state = state;
  return s;
}

// Positions depend on how much was consumed. A refused string is reported at its closing quote:
// `{"flag":"yes"}` gives 13. A refused list or object is not consumed, so `"count":[1]` gives the
// column of the colon, 36. A missing field is reported at the closing brace. For a repeated key
// the column is the key's closing quote (22), but spaces after it count (35 with one space), and
// so does a `}` directly behind it (23); a colon does not.
const RecordCase kRecordCases[] = {
    // Object form.
    {"ObjectWithRequiredKeys", R"({"kind":"crash","flag":true})", sample(0, true)},
    {"ObjectWithSpacesAndKeysInAnyOrder", R"( { "flag" : false , "kind" : "panic" } )",
     sample(1, false)},
    {"ObjectWithEveryOptionalKey",
     R"({"kind":"crash","flag":true,"text":"hi","count":7,"state":"failed"})",
     with_state(with_count(with_text(sample(0, true), "hi"), 7), 2)},
    {"NullsForOptionalKeys",
     R"({"kind":"crash","flag":true,"text":null,"count":null,"inner":null})", sample(0, true)},
    {"EscapesInString", R"({"kind":"crash","flag":true,"text":"a\"b\\c\n\u00e9\ud83d\ude00/"})",
     with_text(sample(0, true), "a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80/")},
    {"CountZero", R"({"kind":"crash","flag":true,"count":0})", with_count(sample(0, true), 0)},
    {"CountLargestU32", R"({"kind":"crash","flag":true,"count":4294967295})",
     with_count(sample(0, true), 4294967295u)},
    {"VariantAsObjectKey", R"({"kind":{"shutdown_timeout":null},"flag":true})", sample(2, true)},
    {"VariantAsObjectKeyWithSpaces", R"({"kind":{ "panic" : null },"flag":true})", sample(1, true)},
    {"InnerWithoutDefaultedKey", R"({"kind":"crash","flag":true,"inner":{"name":"run"}})",
     with_inner(sample(0, true), Inner{"run", std::nullopt})},
    {"InnerInArrayForm", R"({"kind":"crash","flag":true,"inner":["run","n"]})",
     with_inner(sample(0, true), Inner{"run", "n"})},
    {"InnerSkipsUnknownKeysEvenRepeated",
     R"({"kind":"crash","flag":true,"inner":{"x":1,"name":"","note":"","x":[{}]}})",
     with_inner(sample(0, true), Inner{"", ""})},
    {"UnknownKeysSkippedEvenRepeated",
     R"({"z":[[[{"a":[1,2,{"b":null}]}]]],"kind":"crash","z":"again","flag":true})",
     sample(0, true)},
    {"EscapedKeyName", R"({"ki\u006ed":"crash","flag":true})", sample(0, true)},
    {"TrailingWhitespace", "{\"kind\":\"crash\",\"flag\":true}\n \t\r", sample(0, true)},
    // Array form.
    {"ArrayFormWithDefaultsLeftOut", R"(["crash",null,5,true])", with_count(sample(0, true), 5)},
    {"ArrayFormStringWhereFlagBelongs", R"(["crash","t"])",
     "invalid length 3, expected struct Sample with 6 elements at line 1 column 13"},
    {"ArrayFormWithEveryElement", R"(["panic",null,null,false,["x"],"ready"])",
     with_inner(sample(1, false), Inner{"x", std::nullopt})},
    {"ArrayFormTooLong", R"(["crash",null,null,true,null,"failed",1])",
     "trailing characters at line 1 column 39"},
    {"ArrayFormTrailingComma", R"(["crash",null,null,true,])",
     "trailing comma at line 1 column 25"},
    {"EmptyArray", "[]",
     "invalid length 0, expected struct Sample with 6 elements at line 1 column 2"},
    {"ArrayOfKindOnly", "[\"crash\" ]",
     "invalid length 1, expected struct Sample with 6 elements at line 1 column 10"},
    {"EmptyInnerArray", R"(["crash",null,1,true,[]])",
     "invalid length 0, expected struct Inner with 2 elements at line 1 column 23"},
    // Not a record.
    {"TopLevelNull", "null", "invalid type: null, expected struct Sample at line 1 column 4"},
    {"TopLevelBoolean", "true",
     "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
    {"TopLevelInteger", "42",
     "invalid type: integer `42`, expected struct Sample at line 1 column 2"},
    {"TopLevelNegativeInteger", "-7",
     "invalid type: integer `-7`, expected struct Sample at line 1 column 2"},
    {"TopLevelFloat", "1e3",
     "invalid type: floating point `1000.0`, expected struct Sample at line 1 column 3"},
    {"TopLevelString", "\"x\\ty\"",
     "invalid type: string \"x\\ty\", expected struct Sample at line 1 column 6"},
    {"EmptyText", "", "EOF while parsing a value at line 1 column 0"},
    {"CloseBraceAlone", "}", "expected value at line 1 column 1"},
    // Keys.
    {"EmptyObjectMissesKind", "{}", "missing field `kind` at line 1 column 2"},
    {"MissingKind", R"({"flag":true})", "missing field `kind` at line 1 column 13"},
    {"MissingFlagOnLineThree", "{\"kind\":\"crash\",\n\"text\":null\n}",
     "missing field `flag` at line 3 column 1"},
    {"DuplicateKind", R"({"kind":"crash","kind":"crash","flag":true})",
     "duplicate field `kind` at line 1 column 22"},
    {"DuplicateNullableText", R"({"kind":"crash","text":null,"text" :1})",
     "duplicate field `text` at line 1 column 35"},
    {"DuplicateKindWithoutValue", R"({"kind":"crash","kind"})",
     "duplicate field `kind` at line 1 column 23"},
    {"DuplicateInnerName", R"({"kind":"crash","flag":true,"inner":{"name":"a","name":"b"}})",
     "duplicate field `name` at line 1 column 54"},
    {"InnerMissingName", R"({"kind":"crash","flag":true,"inner":{}})",
     "missing field `name` at line 1 column 38"},
    {"InnerNameNull", R"({"kind":"crash","flag":true,"inner":{"name":null}})",
     "invalid type: null, expected a string at line 1 column 48"},
    {"InnerNotAnObject", R"({"kind":"crash","flag":true,"inner":5})",
     "invalid type: integer `5`, expected struct Inner at line 1 column 37"},
    {"BrokenListInSkippedValue", R"({"kind":"crash","flag":true,"x":[1,}})",
     "expected value at line 1 column 36"},
    {"BrokenWordInSkippedValue", R"({"kind":"crash","flag":true,"x":tru})",
     "expected ident at line 1 column 36"},
    {"MembersWithoutComma", R"({"kind":"crash" "flag":true})",
     "expected `,` or `}` at line 1 column 17"},
    {"TrailingComma", R"({"kind":"crash",})", "trailing comma at line 1 column 17"},
    {"ObjectWithoutEnd", R"({"kind":"crash","flag":true)",
     "EOF while parsing an object at line 1 column 27"},
    {"LetterAfterRecord", R"({"kind":"crash","flag":true}x)",
     "trailing characters at line 1 column 29"},
    {"SecondObjectAfterRecord", R"({"kind":"crash","flag":true} {})",
     "trailing characters at line 1 column 30"},
    // Errors found before the missing-key check come first.
    {"TypeErrorBeforeMissingKey", R"({"flag":"yes"})",
     "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
    // Variants.
    {"VariantWrongCase", R"({"kind":"Crash","flag":true})",
     "unknown variant `Crash`, expected one of `crash`, `panic`, `shutdown_timeout` at line 1 "
     "column 15"},
    {"VariantNull", R"({"kind":null,"flag":true})", "expected value at line 1 column 9"},
    {"VariantNumber", R"({"kind":1,"flag":true})", "expected value at line 1 column 9"},
    {"VariantArray", R"({"kind":[],"flag":true})", "expected value at line 1 column 9"},
    {"VariantEmptyObject", R"({"kind":{},"flag":true})", "expected value at line 1 column 10"},
    {"VariantUnknownKey", R"({"kind":{"nope":null},"flag":true})",
     "unknown variant `nope`, expected one of `crash`, `panic`, `shutdown_timeout` at line 1 "
     "column 15"},
    {"VariantKeyNotAString", R"({"kind":{1:null},"flag":true})",
     "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
    {"VariantValueNotNull", R"({"kind":{"crash":1},"flag":true})",
     "invalid type: integer `1`, expected unit at line 1 column 18"},
    {"VariantObjectWithTwoKeys", R"({"kind":{"crash":null,"x":1},"flag":true})",
     "expected value at line 1 column 21"},
    {"VariantKeyWithoutColon", R"({"kind":{"crash" null},"flag":true})",
     "expected `:` at line 1 column 18"},
    {"VariantObjectWithoutEnd", R"({"kind":{"crash":null)",
     "EOF while parsing an object at line 1 column 21"},
    {"UnknownStateVariant", R"({"state":"done","kind":"crash","flag":true})",
     "unknown variant `done`, expected one of `collecting`, `ready`, `failed` at line 1 column 15"},
    // Numbers.
    {"CountNegative", R"({"kind":"crash","flag":true,"count":-1})",
     "invalid value: integer `-1`, expected u32 at line 1 column 38"},
    {"CountAboveU32", R"({"kind":"crash","flag":true,"count":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
    {"CountFraction", R"({"kind":"crash","flag":true,"count":1.5})",
     "invalid type: floating point `1.5`, expected u32 at line 1 column 39"},
    // Written without fraction or exponent, a number is an integer whatever its size.
    {"CountNegativeZero", R"({"kind":"crash","flag":true,"count":-0})",
     with_count(sample(0, true), 0)},
    {"CountAboveU64", R"({"kind":"crash","flag":true,"count":18446744073709551616})",
     "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 56"},
    {"CountBelowI64", R"({"kind":"crash","flag":true,"count":-9223372036854775809})",
     "invalid value: integer `-9223372036854775809`, expected u32 at line 1 column 56"},
    {"TextHugeInteger", R"({"kind":"crash","flag":true,"text":99999999999999999999})",
     "invalid type: integer `99999999999999999999`, expected a string at line 1 column 55"},
    {"TopLevelNegativeZero", "-0",
     "invalid type: integer `-0`, expected struct Sample at line 1 column 2"},
    {"CountLowestI64", R"({"kind":"crash","flag":true,"count":-9223372036854775808})",
     "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 56"},
    {"CountSmallExponent", R"({"kind":"crash","flag":true,"count":1e-7})",
     "invalid type: floating point `1e-7`, expected u32 at line 1 column 40"},
    {"CountString", R"({"kind":"crash","flag":true,"count":"42"})",
     "invalid type: string \"42\", expected u32 at line 1 column 40"},
    {"CountList", R"({"kind":"crash","flag":true,"count":[1]})",
     "invalid type: sequence, expected u32 at line 1 column 36"},
    {"CountObject", R"({"kind":"crash","flag":true,"count": {}})",
     "invalid type: map, expected u32 at line 1 column 37"},
    {"CountLeadingZero", R"({"kind":"crash","flag":true,"count":01})",
     "invalid number at line 1 column 38"},
    // Strings as described in errors.
    {"StringEscapesInErrorText",
     "{\"kind\":\"crash\",\"flag\":\"a\\\"b\\\\c\\n\\r\\u0001\\u007f'\\u4e2d\"}",
     "invalid type: string \"a\\\"b\\\\c\\n\\r\\u{1}\\u{7f}'\xe4\xb8\xad\", expected a boolean at "
     "line 1 column 55"},
    {"FlagStringWithoutEnd", R"({"kind":"crash","flag":"a)",
     "EOF while parsing a string at line 1 column 25"},
    {"FlagCapitalTrue", R"({"kind":"crash","flag":True})", "expected value at line 1 column 24"},
    {"FlagNullCutShort", R"({"kind":"crash","flag":nul})", "expected ident at line 1 column 27"},
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, ReadsRecordOrExactError) {
  const auto& c = GetParam();
  const auto got = parse_sample(c.input);
  // Gives null when the row holds an error text, so the alternative stored in the row decides
  // which outcome is checked.
  if (const auto* want = std::get_if<Sample>(&c.expected)) {
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(got.has_value()) << got.error().joined();
    EXPECT_EQ(*got, *want);
  } else {
    ASSERT_FALSE(got.has_value());
    // std::get cannot miss here: the variant has two alternatives and the other one was ruled out
    // above.
    EXPECT_EQ(got.error().joined(), std::get<std::string>(c.expected));
  }
}

// The prefix matches the one used for SyntaxTest, but the fixture name is part of the full test
// name, so rows named alike in both tables, such as EmptyText, do not clash.
INSTANTIATE_TEST_SUITE_P(Texts, RecordTest, ::testing::ValuesIn(kRecordCases),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu::json
