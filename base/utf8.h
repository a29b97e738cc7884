// UTF-8 for bytes that come from outside (arguments, environment variables, paths, /proc):
// whether they are well-formed text, decoding them one code point at a time, and their
// printable UTF-8 or UTF-16 form. Every lossy form follows one rule: each maximal ill-formed
// subsequence (the longest prefix of a well-formed sequence) becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vamu::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates, or values above
// U+10FFFF).
bool is_valid(std::string_view bytes);

// Decodes the code point that starts at `bytes[i]` (i < bytes.size()) and moves `i` past it;
// an ill-formed subsequence gives kReplacementCharacter and `i` moves past that subsequence.
char32_t decode(std::string_view bytes, std::size_t& i);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

// The bytes as UTF-16 code units, with the replacement rule of `lossy`.
std::u16string to_utf16_lossy(std::string_view bytes);

// Appends the code point `cp` (at most U+10FFFF) to `out` in its one to four UTF-8 bytes.
void append(std::string& out, char32_t cp);

}  // namespace vamu::utf8
