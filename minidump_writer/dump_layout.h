// The byte layout of a dump file as it is written: pieces are appended in file order and
// each append says where it landed, so records can point at data written before them. The
// file is written as it is laid out, through a small buffer, so a dump of any size costs
// the writer no more memory than that buffer and its largest piece.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace vamu {

// Where a piece lies in the file.
struct Location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;

  bool operator==(const Location&) const = default;
};

class DumpLayout {
 public:
  // Lays the file out from `fd`'s current position, which must be a regular file's.
  explicit DumpLayout(int fd);

  // Puts `bytes` at the next multiple of `align`: copied into the buffer, or written out at
  // once when large. Returns an error when the file would no longer be addressable with
  // 32-bit offsets. A failed write does not fail the append: finish() reports it.
  Result<Location> append(std::span<const std::uint8_t> bytes, std::size_t align = 8);
  // Overwrites bytes appended earlier.
  void patch(std::uint32_t rva, std::span<const std::uint8_t> bytes);

  std::uint64_t size() const { return size_; }

  // Writes out what is still buffered, leaving the file position at the end of the dump.
  // Returns the first error met writing the file.
  Status finish();

 private:
  Status pad_to(std::size_t align);
  void flush();
  void write_through(std::span<const std::uint8_t> bytes);
  void note_error(int errnum);

  int fd_;
  off_t base_ = 0;               // where the dump starts in the file
  std::uint64_t size_ = 0;       // laid out so far
  std::uint64_t buffer_at_ = 0;  // the dump offset of buffer_'s first byte
  std::vector<std::uint8_t> buffer_;
  std::optional<Error> error_;
};

}  // namespace vamu
