#include <cstdint>

#include "base/utf8.h"
#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/stream_context.h"

namespace vamu {

Result<Location> append_string(DumpLayout& layout, std::string_view utf8) {
  // Malformed bytes (a path, say) read as they do everywhere else in the program.
  const std::u16string text = utf8::to_utf16_lossy(utf8);
  ByteBuffer units(text.size() * 2 + 6);
  units.u32(static_cast<std::uint32_t>(text.size() * 2));  // byte length, without the NUL
  for (const char16_t unit : text) units.u16(unit);
  units.u16(0);
  return layout.append(units.view(), 4);
}

}  // namespace vamu
