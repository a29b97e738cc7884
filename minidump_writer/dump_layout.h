// The byte layout of a dump file under construction: pieces are appended in file order
// and each append says where it landed, so records can point at data written before
// them. Large blocks (stacks) are kept by reference and written straight from where
// they are; the whole file goes out with a few gathered writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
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
  // Copies `bytes` in at the next multiple of `align`. Returns an error when the file
  // would no longer be addressable with 32-bit offsets.
  Result<Location> append(std::span<const std::uint8_t> bytes, std::size_t align = 8);
  // Like append, but refers to `bytes`, which must stay unchanged until the file is written.
  Result<Location> append_view(std::span<const std::uint8_t> bytes, std::size_t align = 8);
  // Overwrites bytes appended earlier with `append`.
  void patch(std::uint32_t rva, std::span<const std::uint8_t> bytes);

  std::uint64_t size() const { return size_; }

  // Writes the whole file to `fd` at its current position, retrying short writes.
  // Returns the system's error when a write fails.
  Status write_to(int fd) const;

 private:
  struct Owned {
    std::size_t index;
  };
  Status pad_to(std::size_t align);
  std::vector<std::uint8_t>& tail_buffer();

  std::vector<std::vector<std::uint8_t>> owned_;
  std::vector<std::variant<Owned, std::span<const std::uint8_t>>> pieces_;
  std::vector<std::uint64_t> piece_offsets_;
  std::uint64_t size_ = 0;
};

}  // namespace vamu
