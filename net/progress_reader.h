// The request body of a minidump upload as a ByteSource that counts every byte the HTTP
// client takes into the upload's shared `bytes_sent`: a body held in memory, or one pulled
// from another source as it is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/byte_source.h"

namespace vamu {

class ProgressReader final : public ByteSource {
 public:
  // Over a body held in memory.
  ProgressReader(std::string body, std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent)
      : body_(std::move(body)), size_(body_.size()), bytes_sent_(std::move(bytes_sent)) {}
  // Over a body of `size` bytes pulled from `source` as the client takes them.
  ProgressReader(std::unique_ptr<ByteSource> source, std::uint64_t size,
                 std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent)
      : source_(std::move(source)), size_(size), bytes_sent_(std::move(bytes_sent)) {}

  // Copies the next bytes of the body; 0 at the end. A body held in memory never fails; one
  // pulled from a source fails when the source does.
  std::size_t read(std::span<char> buffer) override;
  bool failed() const override { return source_ != nullptr && source_->failed(); }

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }

 private:
  std::string body_;
  std::unique_ptr<ByteSource> source_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent_;
};

}  // namespace vamu
