// What the stream writers share while one dump file is laid out: the layout itself, the
// snapshot, the memory ranges the memory list will name, and the crashing thread's
// context once the thread list has placed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "minidump_writer/dump_layout.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

struct MemoryRange {
  std::uint64_t start = 0;
  Location location;
};

struct StreamContext {
  DumpLayout& layout;
  const ProcessSnapshot& snapshot;
  std::vector<MemoryRange> memory;
  std::optional<Location> crashing_context;
};

// Appends a length-prefixed UTF-16LE string with its terminating NUL (invalid UTF-8
// becomes U+FFFD). Returns where it landed, or the layout's error.
Result<Location> append_string(DumpLayout& layout, std::string_view utf8);

}  // namespace vamu
