// Which program image a process runs: a process that executes a new program right after
// its crash request keeps its pid (and the crashing thread's id when that was the main
// thread), but the registers of the request no longer belong to its memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vamu {

struct ImageIdentity {
  std::uint64_t exe_device = 0;  // of the executable file
  std::uint64_t exe_inode = 0;
  std::uint64_t start_code = 0;   // where the image's code was placed (differs per exec
  std::uint64_t start_stack = 0;  // under address-space randomisation), and its stack

  bool operator==(const ImageIdentity&) const = default;
};

// The image thread `tid` of process `pid` runs (read through the thread, so a process
// whose main thread has ended still answers). Nothing when the thread is gone or its
// files cannot be read.
std::optional<ImageIdentity> read_image_identity(pid_t pid, pid_t tid);

}  // namespace vamu
