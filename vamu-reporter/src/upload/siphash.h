// SipHash-1-3 (one compression round per block, three finalisation rounds) as an
// incremental hasher whose digest can be taken without disturbing the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vamu {

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::byte> bytes);
  // The digest of everything written so far; the hasher can go on taking bytes.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace vamu
