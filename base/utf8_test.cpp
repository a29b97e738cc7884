#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vamu::utf8 {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;  // expected printable form
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidityAndLossyForm) {
  EXPECT_EQ(is_valid(GetParam().bytes), GetParam().valid);
  EXPECT_EQ(lossy(GetParam().bytes), GetParam().lossy);
}

#define R "\xEF\xBF\xBD"  // U+FFFD
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(Utf8Case{"", true, ""}, Utf8Case{"plain", true, "plain"},
                      Utf8Case{"\xE6\x8A\xA5\xE5\x91\x8A \xE2\x9C\x93", true,
                               "\xE6\x8A\xA5\xE5\x91\x8A \xE2\x9C\x93"},
                      Utf8Case{"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},  // U+1F600
                      Utf8Case{"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
                      Utf8Case{"a\xFF"
                               "b",
                               false, "a" R "b"},
                      Utf8Case{"\xC0\xAF", false, R R},              // overlong '/'
                      Utf8Case{"\xE0\x80\xAF", false, R R R},        // overlong, 3 bytes
                      Utf8Case{"\xED\xA0\x80", false, R R R},        // surrogate U+D800
                      Utf8Case{"\xF4\x90\x80\x80", false, R R R R},  // above U+10FFFF
                      Utf8Case{"\xE2\x9C", false, R},                // truncated: one subpart
                      Utf8Case{"\xE2\x9C"
                               "x",
                               false, R "x"},  // valid byte after is kept
                      Utf8Case{"\xF0\x9F\x98", false, R},
                      Utf8Case{"\x80\x80", false, R R}));  // lone continuations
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
