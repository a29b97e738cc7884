// The generic value read: kinds of numbers, repeated keys, the nesting limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"

namespace vamu::json {
namespace {

// Gives literal texts to parse_value and checks the kind, value and place of what comes back, then
// exercises find and set on values built by hand. The helper here makes a text of a chosen depth
// around a single 0. Results are compared through Value's equality, which also compares kinds, so
// an integer read as a float would fail.
std::string nested(int depth, char open, char close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : "[";
  text += "0";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ValueReadTest, NestingUpToTheLimitReads) {
  for (char open : {'[', '{'}) {
    const char close = open == '[' ? ']' : '}';
    EXPECT_TRUE(parse_value(nested(127, open, close)).has_value()) << open;
    const auto deeper = parse_value(nested(128, open, close));
    ASSERT_FALSE(deeper.has_value()) << open;
    // An array level is one character, so the 128th bracket is at column 128. An object level is
    // the five characters {"k":, so 127 levels fill 635 columns and the 128th brace is at 636.
    const std::size_t column = open == '[' ? 128 : 127 * 5 + 1;
    EXPECT_EQ(deeper.error().joined(),
              "recursion limit exceeded at line 1 column " + std::to_string(column));
  }
  // A caller may choose a smaller limit.
  EXPECT_TRUE(parse_value("[[1]]", 2).has_value());
  EXPECT_FALSE(parse_value("[[[1]]]", 2).has_value());
}

TEST(ValueReadTest, NumbersKeepTheirKind) {
  // The integers come in pairs around the edges of the 64-bit types: 2^64-1 is still Unsigned and
  // one more becomes Float; -2^63 is still Signed and one less becomes Float.
  const auto v = parse_value(
      "[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, "
      "-9223372036854775809, -0, 1.5, 1e3, 1E-400, -1e-400]");
  ASSERT_TRUE(v.has_value()) << v.error().joined();
  const Array& a = *v->as_array();
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[0], Value(0u));
  EXPECT_EQ(a[1], Value(18446744073709551615ull));
  EXPECT_EQ(a[2], Value(18446744073709551616.0));
  EXPECT_EQ(a[3], Value(-1));
  EXPECT_EQ(a[4], Value(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(a[5], Value(-9223372036854775809.0));
  // Integers have no negative zero, so -0 has to be a Float to keep its sign. The sign bit is
  // tested because -0.0 == 0.0 holds.
  ASSERT_NE(a[6].as_float(), nullptr);
  EXPECT_TRUE(std::signbit(*a[6].as_float()));
  EXPECT_EQ(a[7], Value(1.5));
  EXPECT_EQ(a[8], Value(1000.0));
  // Too small for a double: 1E-400 reads as zero instead of failing, and the next element shows
  // that the sign survives.
  EXPECT_EQ(a[9], Value(0.0));
  ASSERT_NE(a[10].as_float(), nullptr);
  EXPECT_TRUE(std::signbit(*a[10].as_float()));
  // Correctly rounded, not approximated.
  EXPECT_EQ(*parse_value("2.2250738585072011e-308")->as_float(), 2.2250738585072011e-308);
  EXPECT_EQ(*parse_value("0.1")->as_float(), 0.1);
}

TEST(ValueReadTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  const auto v = parse_value(R"({"a":1,"b":2,"a":{"c":3}})");
  ASSERT_TRUE(v.has_value());
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key, "a");
  EXPECT_EQ(o[0].value, Value(Object{{"c", Value(3)}}));
  EXPECT_EQ(o[1].key, "b");
}

TEST(ValueReadTest, RepeatedKeysInALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Continues after the loop's last comma. The text then has 43 members, of which k3 and k39 are
  // repeats, leaving 41.
  text += R"("k3":"late","k39":"last","k40":40})";
  const auto v = parse_value(text);
  ASSERT_TRUE(v.has_value()) << v.error().joined();
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 41u);
  EXPECT_EQ(o[3].value, Value("late"));
  EXPECT_EQ(o[39].value, Value("last"));
  EXPECT_EQ(o[40].key, "k40");
}

TEST(ValueReadTest, StringsAreDecoded) {
  const auto v = parse_value(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "中文"])");
  ASSERT_TRUE(v.has_value()) << v.error().joined();
  const Array& a = *v->as_array();
  EXPECT_EQ(a[0], Value("\"\\/\b\f\n\r\t"));
  EXPECT_EQ(a[1], Value("\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"));
  EXPECT_EQ(a[2], Value("中文"));
}

TEST(ValueTest, FindAndSet) {
  Value v(Object{});
  EXPECT_EQ(v.find("a"), nullptr);
  EXPECT_TRUE(v.set("a", Value(1)));
  EXPECT_TRUE(v.set("b", Value("x")));
  EXPECT_TRUE(v.set("a", Value(true)));
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(*v.find("a"), Value(true));
  // Setting "a" again changed its value and kind but not its place.
  EXPECT_EQ(v.as_object()->front().key, "a");
  EXPECT_EQ(v.as_object()->size(), 2u);
  Value not_object(Array{Value(1)});
  EXPECT_FALSE(not_object.set("a", Value(1)));
  EXPECT_EQ(not_object.find("a"), nullptr);
  EXPECT_EQ(not_object, Value(Array{Value(1)}));
}

}  // namespace
}  // namespace vamu::json
