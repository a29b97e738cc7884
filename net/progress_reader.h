// The request body of a minidump upload as a ByteSource that counts every byte the HTTP
// client takes into the upload's shared `bytes_sent`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/byte_source.h"

namespace vamu {

class ProgressReader final : public ByteSource {
 public:
  ProgressReader(std::string body, std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent)
      : body_(std::move(body)), bytes_sent_(std::move(bytes_sent)) {}

  // Copies the next bytes of the body; 0 at the end. Never fails.
  std::size_t read(std::span<char> buffer) override;

  std::uint64_t size() const { return body_.size(); }
  std::uint64_t position() const { return position_; }

 private:
  std::string body_;
  std::uint64_t position_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent_;
};

}  // namespace vamu
