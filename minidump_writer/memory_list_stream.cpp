#include <algorithm>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {
namespace {

// The ranges by address with no byte named twice: readers refuse a list whose ranges
// overlap, so a range that reaches into one before it loses its front part (the bytes are
// the same, read from the same stopped process) and one inside another is left out.
std::vector<MemoryRange> without_overlaps(std::vector<MemoryRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const MemoryRange& a, const MemoryRange& b) { return a.start < b.start; });
  std::vector<MemoryRange> out;
  std::uint64_t covered = 0;  // the end of what the list names so far
  for (MemoryRange r : ranges) {
    const std::uint64_t end = r.start + r.location.size;
    if (r.location.size == 0 || (!out.empty() && end <= covered)) continue;
    if (!out.empty() && r.start < covered) {
      const auto cut = static_cast<std::uint32_t>(covered - r.start);
      r.start += cut;
      r.location.size -= cut;
      r.location.rva += cut;
    }
    out.push_back(r);
    covered = end;
  }
  return out;
}

}  // namespace

Result<Location> write_memory_list(StreamContext& ctx) {
  const std::vector<MemoryRange> ranges = without_overlaps(ctx.memory);
  ByteBuffer list(4 + ranges.size() * kMemoryDescriptorSize);
  list.u32(static_cast<std::uint32_t>(ranges.size()));
  for (const MemoryRange& r : ranges) {
    list.u64(r.start);
    list.u32(r.location.size);
    list.u32(r.location.rva);
  }
  return ctx.layout.append(list.view());
}

}  // namespace vamu
