// Counting body reader.
#include "net/progress_reader.h"

#include <algorithm>
#include <cstring>

namespace vamu {

// Hands out at most what is left of the stated size, from memory or from the source, and advances
// position and shared count by the bytes really delivered.
std::size_t ProgressReader::read(std::span<char> buffer) {
  const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
  if (count == 0) return 0;
  if (source_ != nullptr) {
    count = source_->read(buffer.first(count));
    if (count == 0) return 0;
  } else {
    std::memcpy(buffer.data(), body_.data() + position_, count);
  }
  position_ += count;
  bytes_sent_->fetch_add(count);
  return count;
}

}  // namespace vamu
