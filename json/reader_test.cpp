// Syntax errors and their positions, for the generic read and for skipping.
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/case_name.h"

namespace vamu::json {
namespace {

// Feeds broken JSON to the reader and compares the whole error line, message and position
// together. One table drives two tests, the generic value read and the skip, so both paths have to
// agree on text and column. Further tests pin the skip on very deep nesting, the cursor offset it
// leaves behind, and columns as byte counts. A second table passes floats to read_u32, which
// refuses them, and checks how the refusal spells the number.
struct SyntaxCase {
  const char* name;
  std::string input;
  // Compared with the joined error as a whole, so a change of wording or of column breaks the row.
  std::string error;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SyntaxCase. PrintToString escapes control bytes, which keeps a line feed in the input
// readable in the failure text.
void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << c.name << " " << ::testing::PrintToString(c.input);
}

const SyntaxCase kSyntaxCases[] = {
    {"EmptyText", "", "EOF while parsing a value at line 1 column 0"},
    {"OnlySpaces", "   ", "EOF while parsing a value at line 1 column 3"},
    {"OnlyNewlines", "\n\n", "EOF while parsing a value at line 3 column 0"},
    {"OpenList", "[", "EOF while parsing a list at line 1 column 1"},
    {"ListWithoutEnd", "[1", "EOF while parsing a list at line 1 column 2"},
    {"ListEndsAfterComma", "[1,", "EOF while parsing a value at line 1 column 3"},
    {"OpenObject", "{", "EOF while parsing an object at line 1 column 1"},
    {"ObjectEndsAfterKey", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"ObjectEndsAfterColon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"ObjectEndsAfterValue", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"ObjectEndsAfterComma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"StringWithoutEnd", "\"abc", "EOF while parsing a string at line 1 column 4"},
    {"KeyWithoutColon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"ListItemsWithoutComma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"MembersWithoutComma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"NullCutShort", "nul", "EOF while parsing a value at line 1 column 3"},
    {"NullMisspelt", "nulx", "expected ident at line 1 column 4"},
    {"TrueCutShort", "tru", "EOF while parsing a value at line 1 column 3"},
    {"FalseMisspelt", "fals ", "expected ident at line 1 column 5"},
    {"UnknownWord", "x", "expected value at line 1 column 1"},
    {"ListStartsWithComma", "[,1]", "expected value at line 1 column 2"},
    {"CloseBracketAlone", "]", "expected value at line 1 column 1"},
    {"NumberAsKey", "{1:2}", "key must be a string at line 1 column 2"},
    {"CommaAsKey", "{,}", "key must be a string at line 1 column 2"},
    {"ListTrailingComma", "[1,]", "trailing comma at line 1 column 4"},
    {"ObjectTrailingComma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"TrailingCommaOnNextLine", "[\n1,\n]", "trailing comma at line 3 column 1"},
    {"TwoValues", "1 2", "trailing characters at line 1 column 3"},
    {"WordAfterObject", "{} x", "trailing characters at line 1 column 4"},
    {"LeadingZero", "01", "invalid number at line 1 column 2"},
    {"MinusAlone", "-", "EOF while parsing a value at line 1 column 1"},
    {"MinusBeforeLetter", "-a", "invalid number at line 1 column 2"},
    {"PlusSign", "+1", "expected value at line 1 column 1"},
    {"NoDigitBeforePoint", ".5", "expected value at line 1 column 1"},
    {"NoDigitAfterPointAtEnd", "1.", "EOF while parsing a value at line 1 column 2"},
    {"LetterAfterPoint", "1.a", "invalid number at line 1 column 3"},
    {"ExponentWithoutDigits", "1e", "EOF while parsing a value at line 1 column 2"},
    {"ExponentSignWithoutDigits", "1e+", "EOF while parsing a value at line 1 column 3"},
    {"LetterInExponent", "1ex", "invalid number at line 1 column 3"},
    {"ExponentOutOfRange", "1e400", "number out of range at line 1 column 5"},
    {"NegativeOutOfRangeInList", "[-1e400]", "number out of range at line 1 column 7"},
    {"FourHundredDigits", "1" + std::string(400, '0'), "number out of range at line 1 column 401"},
    {"UnknownEscape", "\"\\x\"", "invalid escape at line 1 column 3"},
    {"BadHexDigitInEscape", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
    {"HexEscapeCutAtEnd", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"HexEscapeCutByQuote", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"BackslashAtEnd", "\"\\", "EOF while parsing a string at line 1 column 2"},
    {"ControlCharacterInString", std::string("\"a\x01\""),
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"NewlineInString", std::string("\"\n\""),
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"InvalidByteInString", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
    {"OverlongSequenceInString", "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
    {"SurrogateBytesInString", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
    {"TruncatedSequenceInString", "\"\xe4\xb8\"", "invalid unicode code point at line 1 column 4"},
    {"LoneTrailingSurrogateEscape", "\"\\udc00\"",
     "lone leading surrogate in hex escape at line 1 column 7"},
    {"LeadingSurrogateThenLetter", "\"\\ud800x\"",
     "unexpected end of hex escape at line 1 column 8"},
    {"LeadingSurrogateThenOtherEscape", "\"\\ud800\\n\"",
     "unexpected end of hex escape at line 1 column 9"},
    {"LeadingSurrogateThenNonSurrogate", "\"\\ud800\\u0041\"",
     "lone leading surrogate in hex escape at line 1 column 13"},
    {"LeadingSurrogateAtEnd", "\"\\ud800", "EOF while parsing a string at line 1 column 7"},
    {"ErrorDeepInsideNesting", "{\"a\":{\"b\":[1,{\"c\":tru]}}}",
     "expected ident at line 1 column 22"},
    {"InvalidByteInKey", "{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
};

// The fixture is empty; it lets a single instantiation run both tests below over the same rows.
class SyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxTest, ValueReadReportsExactError) {
  const auto v = parse_value(GetParam().input);
  // Ends the test when the read succeeds, because error() may only be called on a failed result.
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().joined(), GetParam().error);
}

// The skip throws the value away but still has to check it in full: the rows demand the same
// refusal of `1e400`, of lone surrogates and of invalid UTF-8 as in the value read.
TEST_P(SyntaxTest, SkipReportsTheSameError) {
  // read_document calls finish() after the skip, and that is what makes `1 2` fail: the skip alone
  // succeeds on the 1 and leaves the 2 unread.
  const auto s = read_document(GetParam().input, [](Reader& r) { return r.skip_value(); });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().joined(), GetParam().error);
}

// GoogleTest needs the names this generator returns to be unique within the instantiation and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, SyntaxTest, ::testing::ValuesIn(kSyntaxCases),
                         vamu::testing::RowName());

TEST(SkipTest, NestsToAnyDepthWithoutRecursion) {
  // Far beyond what a recursive reader's stack would survive.
  const std::size_t depth = 2'000'000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(read_document(deep, [](Reader& r) { return r.skip_value(); }).has_value());
  std::string objects;
  // Each round opens an object and a list inside it, so 100'000 rounds nest 200'000 levels deep.
  // The closers come in reverse order, `]}`, which makes the skip tell the two kinds apart on the
  // way out.
  for (int i = 0; i < 100'000; ++i) objects += "{\"k\":[";
  objects += "null";
  for (int i = 0; i < 100'000; ++i) objects += "]}";
  EXPECT_TRUE(read_document(objects, [](Reader& r) { return r.skip_value(); }).has_value());
  // Dropping the last `]` leaves the outermost list open. The text now has 2 * 2'000'000 - 1 =
  // 3'999'999 bytes on one line, which is the column expected of the EOF error.
  deep.pop_back();
  const auto cut = read_document(deep, [](Reader& r) { return r.skip_value(); });
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().joined(),
            "EOF while parsing a list at line 1 column " + std::to_string(2 * depth - 1));
}

TEST(SkipTest, LeavesTheCursorAfterTheValue) {
  Reader r(" {\"a\": [1, \"x\", {\"b\": null}]} , 5");
  ASSERT_TRUE(r.skip_value().has_value());
  // Counting the leading space, the closing brace of the value is byte 29; the space after it is
  // not consumed. finish() then passes that space and stops on the comma, byte 31.
  EXPECT_EQ(r.offset(), 29u);
  const auto end = r.finish();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().joined(), "trailing characters at line 1 column 31");
}

TEST(PositionTest, CountsBytesOfMultiByteCharacters) {
  // Two three-byte characters before the error: the column counts bytes, not characters.
  const auto v = parse_value("[\"中文\" x]");
  ASSERT_FALSE(v.has_value());
  // The x is byte 11: bracket, quote, six bytes of text, quote, space, then x. Counted in
  // characters it would be 7.
  EXPECT_EQ(v.error().joined(), "expected `,` or `]` at line 1 column 11");
}

}  // namespace
}  // namespace vamu::json

namespace vamu::json {
namespace {

struct FloatCase {
  const char* name;
  // Must be written with a fraction or an exponent; without either the reader takes it as an
  // integer and the expected message no longer applies.
  std::string number;
  std::string description;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name << " " << c.number; }

class FloatDescriptionTest : public ::testing::TestWithParam<FloatCase> {};

// A float found where an integer is expected is shown with its shortest digits: in fixed
// notation from 1e-5 up to below 1e16, in exponent notation outside that range.
TEST_P(FloatDescriptionTest, ShortestDigitsThatReadBack) {
  // The reader keeps only a view of the row's string, which GoogleTest holds for the whole test.
  Reader r(GetParam().number);
  const auto v = r.read_u32();
  ASSERT_FALSE(v.has_value());
  // The column equals the length of the number because it is read to its end before its type is
  // refused: `123.456e1` is quoted as 1234.56 at column 9.
  EXPECT_EQ(v.error().joined(), "invalid type: floating point `" + GetParam().description +
                                    "`, expected u32 at line 1 column " +
                                    std::to_string(GetParam().number.size()));
}

// The description follows the value, not the spelling: `-2.50` loses its last zero, `1e3` gains
// `.0`, and `1E+21` becomes 1e21. A value too small for a double turns into 0.0, whereas one too
// large, such as `1e400` in the syntax table, is an error.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FloatDescriptionTest,
    ::testing::Values(
        FloatCase{"IntegerValuedExponent", "1e3", "1000.0"},
        FloatCase{"PlainFraction", "1.5", "1.5"}, FloatCase{"NegativeZeroExponent", "-0e0", "-0.0"},
        FloatCase{"NegativeZeroFraction", "-0.0", "-0.0"}, FloatCase{"OneTenth", "0.1", "0.1"},
        FloatCase{"ExponentMovesThePoint", "123.456e1", "1234.56"},
        FloatCase{"TrailingZeroDropped", "-2.50", "-2.5"},
        FloatCase{"LargeWholeNumber", "123456.789e3", "123456789.0"},
        // The edges of fixed notation.
        FloatCase{"SmallestFixed", "1e-5", "0.00001"},
        FloatCase{"NegativeSmallestFixed", "-1.25e-5", "-0.0000125"},
        FloatCase{"LargestBelowFixed", "9.999999999999999e-6", "9.999999999999999e-6"},
        FloatCase{"LargestFixed", "9999999999999998.0", "9999999999999998.0"},
        FloatCase{"SmallestExponentForm", "1e16", "1e16"},
        FloatCase{"NegativeSmallestExponentForm", "-1e16", "-1e16"},
        // Exponent notation: one digit before the point, no "+" and no leading zeros.
        FloatCase{"SmallExponentForm", "1e-7", "1e-7"},
        FloatCase{"CapitalExponentWithPlus", "1E+21", "1e21"},
        FloatCase{"LargeExponentForm", "1e21", "1e21"},
        FloatCase{"TinyNegative", "-2.5e-300", "-2.5e-300"},
        FloatCase{"TwoToTheSixtyFour", "18446744073709551616.0", "1.8446744073709552e19"},
        FloatCase{"LargestDouble", "1.7976931348623157e308", "1.7976931348623157e308"},
        FloatCase{"SmallestSubnormal", "5e-324", "5e-324"},
        FloatCase{"LeadingZerosOfFraction", "0.000000123", "1.23e-7"},
        // Too small for a double: zero, which is fixed.
        FloatCase{"UnderflowToZero", "1e-400", "0.0"}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu::json
