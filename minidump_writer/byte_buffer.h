// A growable little-endian byte buffer: the records of a minidump are serialised field
// by field into one of these, so no struct layout or padding of the compiler leaks in.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace vamu {

static_assert(std::endian::native == std::endian::little, "the dump is written in host order");

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t reserve) { bytes_.reserve(reserve); }

  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) { put_raw(&v, sizeof v); }
  void u32(std::uint32_t v) { put_raw(&v, sizeof v); }
  void u64(std::uint64_t v) { put_raw(&v, sizeof v); }
  void bytes(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void text(std::string_view s) { put_raw(s.data(), s.size()); }
  void zeros(std::size_t n) { bytes_.resize(bytes_.size() + n, 0); }

  // Overwrites a word already written (used for counts known only at the end).
  void set_u32(std::size_t offset, std::uint32_t v) { std::memcpy(bytes_.data() + offset, &v, 4); }

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> view() const { return bytes_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  void put_raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }

  std::vector<std::uint8_t> bytes_;
};

// Reads a little-endian value from `bytes` at `offset`; the caller checks the bounds.
template <class T>
T load_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

}  // namespace vamu
