/*
 * Writes a count and a 12-byte record per named thread, after appending the name strings those
 * records point to.
 */
#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_thread_names(StreamContext& ctx) {
  const auto& threads = ctx.snapshot.threads;
  ByteBuffer list(4 + threads.size() * kThreadNameSize);
  // Holds the place of the count, which is known only after unnamed threads are skipped: three
  // threads with one unnamed give 2.
  list.u32(0);
  std::uint32_t count = 0;
  for (const ThreadSnapshot& t : threads) {
    if (t.name.empty()) continue;
    auto name = append_string(ctx.layout, t.name);
    if (!name) return tl::unexpected(name.error());
    list.u32(static_cast<std::uint32_t>(t.tid));
    list.u64(name->rva);  // a 64-bit offset in this record
    ++count;
  }
  if (count == 0) return fail("no thread name could be read");
  list.set_u32(0, count);
  return ctx.layout.append(list.view());
}

}  // namespace vamu
