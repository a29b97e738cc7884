// Well-formedness follows the Unicode table of well-formed byte sequences. An ill-formed
// sequence is cut at its longest well-formed prefix (its "maximal subpart"), which one
// U+FFFD replaces, so a printed form never swallows the valid bytes after a bad one.
#include "base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vamu::utf8 {
namespace {

struct Step {
  std::size_t length;  // bytes consumed
  bool valid;
  char32_t cp;  // the code point of a valid step
};

Step step_at(std::string_view bytes, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(bytes[i]);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {1, false, kReplacementCharacter};
  }
  // The lead byte's payload bits: 5, 4 or 3 of them for a sequence of 2, 3 or 4 bytes.
  char32_t cp = b0 & (0x7F >> need);
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= bytes.size()) return {k, false, kReplacementCharacter};
    const auto b = static_cast<std::uint8_t>(bytes[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      return {k, false, kReplacementCharacter};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need, true, cp};
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step_at(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

char32_t decode(std::string_view bytes, std::size_t& i) {
  const Step s = step_at(bytes, i);
  i += s.length;
  return s.cp;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step_at(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += s.length;
  }
  return out;
}

std::u16string to_utf16_lossy(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const char32_t cp = decode(bytes, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vamu::utf8
