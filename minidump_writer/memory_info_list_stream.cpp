#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu::minidump {
namespace {

std::uint32_t protection(const Mapping& m) {
  if (m.executable) {
    if (m.writable) return kPageExecuteReadWrite;
    return m.readable ? kPageExecuteRead : kPageExecute;
  }
  if (m.writable) return kPageReadWrite;
  return m.readable ? kPageReadOnly : kPageNoAccess;
}

bool inside_module(const std::vector<Module>& modules, const Mapping& m) {
  for (const Module& mod : modules) {
    if (m.start >= mod.base && m.end <= mod.base + mod.size) return true;
  }
  return false;
}

}  // namespace

Result<Location> write_memory_info_list(StreamContext& ctx) {
  const auto& mappings = ctx.snapshot.mappings;
  if (mappings.empty()) return fail("the process has no memory mappings");
  const std::vector<Module> no_modules;
  const auto& modules = ctx.snapshot.modules ? *ctx.snapshot.modules : no_modules;
  ByteBuffer b(kMemoryInfoListHeaderSize + mappings.size() * kMemoryInfoSize);
  b.u32(kMemoryInfoListHeaderSize);
  b.u32(kMemoryInfoSize);
  b.u64(mappings.size());
  for (const Mapping& m : mappings) {
    const bool file = m.inode != 0;
    const std::uint32_t type =
        file ? (inside_module(modules, m) ? kMemImage : kMemMapped) : kMemPrivate;
    b.u64(m.start);  // base
    b.u64(m.start);  // allocation base
    b.u32(protection(m));
    b.u32(0);
    b.u64(m.end - m.start);
    b.u32(kMemCommit);
    b.u32(protection(m));
    b.u32(type);
    b.u32(0);
  }
  return ctx.layout.append(b.view());
}

}  // namespace vamu::minidump
