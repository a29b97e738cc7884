// Escaping and the pretty and compact forms.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "test_support/case_name.h"

namespace vamu::json {
namespace {

// Checks the writer against exact texts and, for strings and numbers, against the reader: what is
// written must parse back to an equal value. Each row of the escape table pairs a text with its
// written form, and one parameterised test runs both checks on it. The remaining tests cover
// layout, key order and number kinds.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string written;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing row readably.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name << " " << ::testing::PrintToString(c.text);
}

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, QuotesExactly) {
  // Starts with a character already in the string to show that the call appends and does not
  // overwrite.
  std::string out = "[";
  append_quoted(out, GetParam().text);
  EXPECT_EQ(out, "[" + GetParam().written);
  // And the reader gives the text back.
  const auto back = parse_value(GetParam().written);
  ASSERT_TRUE(back.has_value()) << back.error().joined();
  EXPECT_EQ(*back, Value(GetParam().text));
}

// The control character row passes its length, 4, because a plain literal would end at its leading
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    ::testing::Values(EscapeCase{"Empty", "", "\"\""}, EscapeCase{"Plain", "plain", "\"plain\""},
                      EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                      EscapeCase{"ShortEscapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
                      EscapeCase{"OtherControlCharactersAsHex", std::string("\0\x01\x1f\x0b", 4),
                                 R"("\u0000\u0001\u001f\u000b")"},
                      EscapeCase{"SlashAndDeleteAsTheyAre", "/\x7f", "\"/\x7f\""},
                      EscapeCase{"NonAsciiAsItIs", "崩溃 é 😀", "\"崩溃 é 😀\""}),
    vamu::testing::RowName());

TEST(WriterTest, PrettyForm) {
  // The keys are deliberately out of alphabetical order, so sorted output would fail here.
  Value v(Object{{"b", Value(1)},
                 {"a", Value(Array{Value(true), Value(nullptr), Value(Object{})})},
                 {"c", Value(Object{{"d", Value(-2)}, {"e", Value(Array{})}})},
                 {"f", Value(1.5)}});
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"d\": -2,\n"
            "    \"e\": []\n"
            "  },\n"
            "  \"f\": 1.5\n"
            "}");
}

TEST(WriterTest, CompactFormSortsKeysByBytesAtEveryDepth) {
  Value v(Object{{"tags", Value(Object{{"replayId", Value("r")},
                                       {"command", Value("c")},
                                       {"release.channel", Value("beta")},
                                       {"Z", Value(1)},
                                       {"\xc3\xa9", Value(2)}})},
                 {"event_id", Value("e")},
                 {"contexts", Value(Array{Value(Object{{"b", Value(1)}, {"a", Value(2)}})})}});
  // Byte order puts "Z" (0x5A) before the lower-case keys and "é" (first byte 0xC3) after them;
  // "release.channel" precedes "replayId" because l sorts before p.
  EXPECT_EQ(write_compact(v, KeyOrder::Ascending),
            R"({"contexts":[{"a":2,"b":1}],"event_id":"e","tags":{"Z":1,"command":"c",)"
            R"("release.channel":"beta","replayId":"r","é":2}})");
  EXPECT_EQ(write_compact(v, KeyOrder::AsStored).substr(0, 9), R"({"tags":{)");
}

TEST(WriterTest, NumbersReadBackAsTheSameKind) {
  // Includes whole floats such as 1.0 and -0.0, which need the added ".0" to stay Float, and
  // 5e-324, the smallest positive double.
  for (const Value& v : {Value(0u), Value(4294967295u), Value(-5), Value(1.0), Value(-0.0),
                         Value(1e300), Value(5e-324), Value(0.1)}) {
    const std::string text = write_compact(v, KeyOrder::AsStored);
    const auto back = parse_value(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->kind(), v.kind()) << text;
    EXPECT_EQ(*back, v) << text;
  }
  EXPECT_EQ(write_compact(Value(1.0), KeyOrder::AsStored), "1.0");
  // Kept out of the loop above because infinity is written as null and so cannot keep its kind.
  EXPECT_EQ(write_compact(Value(std::numeric_limits<double>::infinity()), KeyOrder::AsStored),
            "null");
}

}  // namespace
}  // namespace vamu::json
