// White-space trimming and character-boundary cuts; code points are decoded by base's one
// UTF-8 decoder.
#include "vamu-reporter/src/upload/utf8_text.h"

#include "base/utf8.h"

namespace vamu {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // decode moves `next` past the character, and `begin` follows only when it was white space, so
    // the first other character is kept whole.
    if (!is_whitespace(utf8::decode(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back from the last byte to the character's first: for U+3000 (E3 80 80) it moves two
    // bytes, to E3.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(text[start])) --start;
    std::size_t at = start;
    if (!is_whitespace(utf8::decode(text, at))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped. With "aé" (61 C3 A9) and a limit of 2 it is A9, inside a
  // character, so the cut moves to 1 and leaves "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Tested at the first byte of the next character, so the last one kept has all its bytes: "éa"
    // with a limit of 1 is cut at byte 2.
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace vamu
