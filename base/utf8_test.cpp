#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_support/case_name.h"

namespace vamu::utf8 {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;     // expected printable form
  std::u16string utf16;  // the same text in UTF-16
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

// Every reader of outside bytes (the crash context, the dump's UTF-16 strings, its JSON
// lists) goes through these, so one table pins the one replacement rule for all of them.
TEST_P(Utf8Test, ValidityLossyFormAndUtf16) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid(c.bytes), c.valid);
  EXPECT_EQ(lossy(c.bytes), c.lossy);
  EXPECT_EQ(to_utf16_lossy(c.bytes), c.utf16);
  // Decoding one code point at a time reads the same text, and ends exactly at the end.
  std::string decoded;
  for (std::size_t i = 0; i < c.bytes.size();) {
    const std::size_t before = i;
    append(decoded, decode(c.bytes, i));
    ASSERT_GT(i, before);
    ASSERT_LE(i, c.bytes.size());
  }
  EXPECT_EQ(decoded, c.lossy);
}

#define R "\xEF\xBF\xBD"  // U+FFFD
#define R16 u"\uFFFD"
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(
        Utf8Case{"Empty", "", true, "", u""}, Utf8Case{"Ascii", "plain", true, "plain", u"plain"},
        Utf8Case{"ChineseAndCheckMark", "\xE6\x8A\xA5\xE5\x91\x8A \xE2\x9C\x93", true,
                 "\xE6\x8A\xA5\xE5\x91\x8A \xE2\x9C\x93", u"\u62A5\u544A \u2713"},
        Utf8Case{"TwoByteBounds", "\xC2\x80\xDF\xBF", true, "\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        Utf8Case{"ThreeByteBounds", "\xE0\xA0\x80\xEF\xBF\xBF", true, "\xE0\xA0\x80\xEF\xBF\xBF",
                 u"\u0800\uFFFF"},
        Utf8Case{"EitherSideOfSurrogates", "\xED\x9F\xBF\xEE\x80\x80", true,
                 "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
        Utf8Case{"FourByteEmoji", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", u"\U0001F600"},
        Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        Utf8Case{"InvalidByteBetweenLetters",
                 "a\xFF"
                 "b",
                 false, "a" R "b", u"a" R16 u"b"},
        Utf8Case{"OverlongSlash", "\xC0\xAF", false, R R, R16 R16},  // overlong '/'
        Utf8Case{"OverlongC1Lead", "\xC1\xBF", false, R R, R16 R16},
        Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", false, R R R, R16 R16 R16},
        Utf8Case{"OverlongFourBytes", "\xF0\x80\x80\xAF", false, R R R R, R16 R16 R16 R16},
        // A surrogate: ED A0 is no prefix of a well-formed sequence, so each byte is one.
        Utf8Case{"Surrogate", "\xED\xA0\x80", false, R R R, R16 R16 R16},
        Utf8Case{"SurrogateInPath", "/tmp/\xED\xA0\x80.so", false, "/tmp/" R R R ".so",
                 u"/tmp/" R16 R16 R16 u".so"},
        Utf8Case{"AboveHighestCodePoint", "\xF4\x90\x80\x80", false, R R R R, R16 R16 R16 R16},
        Utf8Case{"NoSuchLeadByte", "\xF5\x80\x80\x80", false, R R R R, R16 R16 R16 R16},
        Utf8Case{"TruncatedThreeByteSequence", "\xE2\x9C", false, R,
                 R16},  // truncated: one subpart
        Utf8Case{"TruncatedThenValidByte",
                 "\xE2\x9C"
                 "x",
                 false, R "x", R16 u"x"},  // valid byte after is kept
        Utf8Case{"TruncatedFourByteSequence", "\xF0\x9F\x98", false, R, R16},
        Utf8Case{"TruncatedThenNewLeadByte", "\xF0\x9F\x98\xF0\x9F\x98\x80", false,
                 R "\xF0\x9F\x98\x80",
                 R16 u"\U0001F600"},  // a new lead byte ends the truncated one
        Utf8Case{"LoneLeadByte", "\xC2", false, R, R16},
        Utf8Case{"LoneContinuationBytes", "\x80\x80", false, R R, R16 R16}),
    vamu::testing::RowName());
#undef R16
#undef R

// Each length's first and last code point; the encoding must read back as valid.
TEST(Utf8AppendTest, EncodesEachLengthAtItsBounds) {
  const std::pair<char32_t, std::string> cases[] = {{0x0, std::string(1, '\0')},
                                                    {0x7F, "\x7F"},
                                                    {0x80, "\xC2\x80"},
                                                    {0x7FF, "\xDF\xBF"},
                                                    {0x800, "\xE0\xA0\x80"},
                                                    {0xFFFF, "\xEF\xBF\xBF"},
                                                    {0x10000, "\xF0\x90\x80\x80"},
                                                    {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    append(out, cp);
    EXPECT_EQ(out, "x" + bytes) << static_cast<unsigned>(cp);
    EXPECT_TRUE(is_valid(out));
  }
}

}  // namespace
}  // namespace vamu::utf8
