// Decoding UTF-8 one code point at a time, with malformed input turned into U+FFFD, for
// the texts the dump carries (UTF-16 strings and the JSON list of soft errors). A malformed
// overlong, surrogate or out-of-range sequence becomes a single U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vamu::minidump {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the sequence starting at `s[i]` and moves `i` past it.
inline char32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return kReplacementCharacter;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) {
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (static_cast<std::uint8_t>(s[i++]) & 0x3F);
  }
  constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kReplacementCharacter;
  }
  return cp;
}

}  // namespace vamu::minidump
