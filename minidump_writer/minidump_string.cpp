#include <cstdint>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/stream_context.h"
#include "minidump_writer/utf8.h"

namespace vamu::minidump {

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
