/*
 * Writes a table with one descriptor for each open file, naming its target; with no files the
 * table is just its header.
 */
#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_handle_data(StreamContext& ctx) {
  if (!ctx.snapshot.open_files) return tl::unexpected(ctx.snapshot.open_files.error());
  const auto& files = *ctx.snapshot.open_files;
  ByteBuffer b(kHandleDataHeaderSize + files.size() * kHandleDescriptorSize);
  b.u32(kHandleDataHeaderSize);
  b.u32(kHandleDescriptorSize);
  b.u32(static_cast<std::uint32_t>(files.size()));
  b.u32(0);
  for (const OpenFile& f : files) {
    // The name is appended while the table is still held in b, so its rva is known here and the
    // table lands after the names.
    auto name = append_string(ctx.layout, f.target);
    if (!name) return tl::unexpected(name.error());
    b.u64(static_cast<std::uint64_t>(f.fd));
    b.u32(0);  // type name
    b.u32(name->rva);
    b.zeros(4 * 4);  // attributes, access and counts
  }
  return ctx.layout.append(b.view());
}

}  // namespace vamu
