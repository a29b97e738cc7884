#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_memory_list(StreamContext& ctx) {
  ByteBuffer list(4 + ctx.memory.size() * kMemoryDescriptorSize);
  list.u32(static_cast<std::uint32_t>(ctx.memory.size()));
  for (const MemoryRange& r : ctx.memory) {
    list.u64(r.start);
    list.u32(r.location.size);
    list.u32(r.location.rva);
  }
  return ctx.layout.append(list.view());
}

}  // namespace vamu
