// UTF-8 checks for bytes that come from outside (arguments, environment variables):
// whether they are well-formed text, and a printable form of them when they are not; and
// the encoding of one code point.
#pragma once

#include <string>
#include <string_view>

namespace vamu::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates, or values above
// U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the code point `cp` (at most U+10FFFF) to `out` in its one to four UTF-8 bytes.
void append(std::string& out, char32_t cp);

}  // namespace vamu::utf8
