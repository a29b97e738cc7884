#include <cstdint>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/stream_context.h"

namespace vamu::minidump {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `s[i]`, advancing `i`; malformed input gives U+FFFD.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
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
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<std::uint8_t>(s[i++]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

Result<Location> append_string(DumpLayout& layout, std::string_view utf8) {
  ByteBuffer units(utf8.size() * 2 + 6);
  units.u32(0);  // byte length, set below
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = decode_utf8(utf8, i);
    if (cp >= 0x10000) {
      units.u16(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.u16(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.u16(static_cast<std::uint16_t>(cp));
    }
  }
  units.set_u32(0, static_cast<std::uint32_t>(units.size() - 4));
  units.u16(0);
  return layout.append(units.view(), 4);
}

}  // namespace vamu::minidump
