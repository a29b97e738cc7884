// Reads the memory of another process in large blocks: process_vm_readv first, and
// /proc/PID/mem when the kernel or a sandbox refuses that call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vamu {

// An address as the texts of errors show it: "0x7ffd1234".
std::string address_text(std::uint64_t address);

class ProcessMemory {
 public:
  explicit ProcessMemory(pid_t pid) : pid_(pid) {}

  // Reads up to `size` bytes at `address`. Returns the bytes read, which are fewer than
  // asked when the readable memory ends early; an error when not one byte is readable.
  Result<std::vector<std::uint8_t>> read(std::uint64_t address, std::size_t size);

  // Fills `out` from `address`; an error unless every byte was read.
  Status read_exact(std::uint64_t address, std::span<std::uint8_t> out);

  // Reads a NUL-terminated string of at most `max` bytes; an error when unreadable.
  Result<std::string> read_string(std::uint64_t address, std::size_t max);

 private:
  // Bytes read into `out` (0 at an unreadable address), or -errno.
  ssize_t read_some(std::uint64_t address, std::span<std::uint8_t> out);

  pid_t pid_;
  bool use_proc_mem_ = false;
  UniqueFd proc_mem_;
};

}  // namespace vamu
