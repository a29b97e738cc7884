#include <algorithm>
#include <iterator>
#include <utility>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {
namespace {

std::uint32_t protection(const Mapping& m) {
  if (m.executable) {
    if (m.writable) return kPageExecuteReadWrite;
    return m.readable ? kPageExecuteRead : kPageExecute;
  }
  if (m.writable) return kPageReadWrite;
  return m.readable ? kPageReadOnly : kPageNoAccess;
}

// The modules' address ranges by start, each with the furthest end of it and all before it,
// so that "is this region inside some module" is one binary search.
class ModuleRanges {
 public:
  explicit ModuleRanges(const std::vector<Module>& modules) {
    for (const Module& mod : modules) ranges_.push_back({mod.base, mod.base + mod.size});
    std::sort(ranges_.begin(), ranges_.end());
    std::uint64_t furthest = 0;
    for (auto& r : ranges_) furthest = r.second = std::max(furthest, r.second);
  }
  bool contain(const Mapping& m) const {
    // The last module that starts at or below the region.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), m.start,
                               [](std::uint64_t a, const auto& r) { return a < r.first; });
    return it != ranges_.begin() && std::prev(it)->second >= m.end;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // start, furthest end so far
};

}  // namespace

Result<Location> write_memory_info_list(StreamContext& ctx) {
  const auto& mappings = ctx.snapshot.mappings;
  if (mappings.empty()) return fail("the process has no memory mappings");
  const std::vector<Module> no_modules;
  const ModuleRanges modules(ctx.snapshot.modules ? *ctx.snapshot.modules : no_modules);
  ByteBuffer b(kMemoryInfoListHeaderSize + mappings.size() * kMemoryInfoSize);
  b.u32(kMemoryInfoListHeaderSize);
  b.u32(kMemoryInfoSize);
  b.u64(mappings.size());
  for (const Mapping& m : mappings) {
    const bool file = m.inode != 0;
    const std::uint32_t type = file ? (modules.contain(m) ? kMemImage : kMemMapped) : kMemPrivate;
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

}  // namespace vamu
