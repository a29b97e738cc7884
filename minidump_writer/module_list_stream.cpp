/*
 * Writes a minidump's module list: a count, then one entry per module. Names and build-id records
 * are appended to the layout before the list, because the entries hold their locations; the
 * finished list goes in last, and its location is the result.
 */
#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_module_list(StreamContext& ctx) {
  if (!ctx.snapshot.modules) return tl::unexpected(ctx.snapshot.modules.error());
  const auto& modules = *ctx.snapshot.modules;
  ByteBuffer list(4 + modules.size() * kModuleSize);
  list.u32(static_cast<std::uint32_t>(modules.size()));
  for (const Module& m : modules) {
    auto name = append_string(ctx.layout, m.path);
    if (!name) return tl::unexpected(name.error());
    Location cv{};
    if (!m.build_id.empty()) {
      ByteBuffer record(4 + m.build_id.size());
      record.u32(kCodeViewElfSignature);
      record.bytes(m.build_id);
      auto at = ctx.layout.append(record.view(), 4);
      if (!at) return tl::unexpected(at.error());
      cv = *at;
    }
    // The fields of one entry add up to 108 bytes: 24 through the name, 52 of version information,
    // 8 for the CodeView location and 24 of zeros.
    list.u64(m.base);
    list.u32(static_cast<std::uint32_t>(m.size));
    list.u32(0);  // checksum
    list.u32(0);  // time stamp
    list.u32(name->rva);
    list.zeros(13 * 4);  // version information: none on Linux
    list.u32(cv.size);
    list.u32(cv.rva);
    list.zeros(8);      // misc record
    list.zeros(2 * 8);  // reserved
  }
  return ctx.layout.append(list.view());
}

}  // namespace vamu
