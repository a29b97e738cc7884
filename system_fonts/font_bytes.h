// The bytes of one font file, held in memory and shared by every face installed from it. A
// copy, never a mapping of the file: what the rasterisers checked when they opened a face
// cannot change under them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vamu {

class FontFileBytes {
 public:
  explicit FontFileBytes(std::span<const std::uint8_t> bytes)
      : bytes_(bytes.begin(), bytes.end()) {}
  explicit FontFileBytes(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.data()); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }

 private:
  std::string bytes_;
};

using FontBytes = std::shared_ptr<const FontFileBytes>;

}  // namespace vamu
