// Reads the memory of another process in large blocks: process_vm_readv first, and
// /proc/PID/mem whenever that call fails (a kernel or a sandbox may refuse it with any
// error). Every read has a deadline; regions the stopped process would have to provide
// itself are never read. What was left out for these reasons is noted for the dump.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "minidump_writer/read_worker.h"

namespace vamu {

// An address as the texts of errors show it: "0x7ffd1234".
std::string address_text(std::uint64_t address);

// Addresses from `start` up to, not including, `end`.
struct AddressRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool operator==(const AddressRange&) const = default;
};

class ProcessMemory {
 public:
  // How long one read may take: far more than any read of memory needs, which only a read
  // that waits on something that will not come exceeds.
  static constexpr std::chrono::milliseconds kReadDeadline{5000};

  explicit ProcessMemory(pid_t pid, std::chrono::milliseconds read_deadline = kReadDeadline)
      : pid_(pid), worker_(read_deadline) {}

  // Regions whose pages the process serves itself (userfaultfd): reading one waits for the
  // process, which is stopped. Reads stop short of them, and fail inside them.
  void never_read(std::vector<AddressRange> regions) { never_read_ = std::move(regions); }

  // Reads up to `size` bytes at `address`. Returns the bytes read, which are fewer than
  // asked when the readable memory ends early; an error when not one byte is readable.
  Result<std::vector<std::uint8_t>> read(std::uint64_t address, std::size_t size);

  // Fills `out` from `address`; an error unless every byte was read.
  Status read_exact(std::uint64_t address, std::span<std::uint8_t> out);

  // Reads a NUL-terminated string of at most `max` bytes; an error when unreadable.
  Result<std::string> read_string(std::uint64_t address, std::size_t max);

  // Whether a read outlived its deadline: every read fails at once from then on.
  bool given_up() const { return worker_.stuck(); }

  // Why parts of the memory were not read (a region served by the process, the read that
  // was given up), each once, in the order met.
  const std::vector<std::string>& left_out() const { return left_out_; }

 private:
  // Bytes read into `out` (0 at an unreadable address), or why nothing could be read.
  Result<std::size_t> read_some(std::uint64_t address, std::span<std::uint8_t> out);
  // One system call through the worker: the count, or -errno (-ETIMEDOUT past the deadline).
  ssize_t fast_read(std::uint64_t address, std::span<std::uint8_t> out);
  ssize_t slow_read(std::uint64_t address, std::span<std::uint8_t> out);
  void note(std::string why);

  pid_t pid_;
  ReadWorker worker_;
  std::vector<AddressRange> never_read_;
  std::vector<std::string> left_out_;
  bool use_proc_mem_ = false;
  UniqueFd proc_mem_;
};

}  // namespace vamu
