#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_dso_debug(StreamContext& ctx) {
  if (!ctx.snapshot.dso_debug) return tl::unexpected(ctx.snapshot.dso_debug.error());
  const DsoDebug& d = *ctx.snapshot.dso_debug;

  ByteBuffer maps(d.link_map.size() * kLinkMapSize);
  for (const LinkMapEntry& e : d.link_map) {
    auto name = append_string(ctx.layout, e.name);
    if (!name) return tl::unexpected(name.error());
    maps.u64(e.addr);
    maps.u32(name->rva);
    maps.u32(0);  // padding of the 64-bit record
    maps.u64(e.ld);
  }
  Location maps_at{};
  if (!d.link_map.empty()) {
    auto at = ctx.layout.append(maps.view());
    if (!at) return tl::unexpected(at.error());
    maps_at = *at;
  }

  // The r_debug record, followed within the stream by a copy of the dynamic section.
  ByteBuffer b(kDsoDebugSize + d.dynamic_section.size());
  b.u32(d.version);
  b.u32(maps_at.rva);
  b.u32(static_cast<std::uint32_t>(d.link_map.size()));
  b.u32(0);  // padding
  b.u64(d.brk);
  b.u64(d.ldbase);
  b.u64(d.dynamic);
  b.bytes(d.dynamic_section);
  return ctx.layout.append(b.view());
}

}  // namespace vamu
