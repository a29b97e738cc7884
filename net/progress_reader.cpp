// Counting body reader.
#include "net/progress_reader.h"

#include <algorithm>
#include <cstring>

namespace vamu {

std::size_t ProgressReader::read(std::span<char> buffer) {
  const std::uint64_t left = position_ < body_.size() ? body_.size() - position_ : 0;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
  if (count == 0) return 0;
  std::memcpy(buffer.data(), body_.data() + position_, count);
  position_ += count;
  bytes_sent_->fetch_add(count);
  return count;
}

}  // namespace vamu
