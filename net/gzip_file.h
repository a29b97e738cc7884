// The gzip member of a file (level 6, modification time 0, extra flags 0, operating system
// 255, no name or comment) made in pieces as the file is read, so a file of any size is
// compressed in a bounded amount of memory. Its length is learned first by compressing the
// file once; the bytes are then made again as they are taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "net/byte_source.h"

namespace vamu {

class GzipFile final : public ByteSource {
 public:
  // Compresses what `fd` holds from its current position to its end, to learn the length of
  // the member. A regular file is read again for the bytes; anything else (a pipe) cannot be,
  // and keeps the member in memory. Fails with the I/O error text of a read, or the
  // compressor's.
  static Result<GzipFile> measure(UniqueFd fd);

  GzipFile(GzipFile&&) noexcept;
  GzipFile& operator=(GzipFile&&) noexcept;
  ~GzipFile() override;

  // The member's length in bytes.
  std::uint64_t size() const { return size_; }

  // The next bytes of the member; 0 at its end. Should the file no longer give the member it
  // gave when measured (a read fails, it changed in between), the bytes end there, before
  // size(), and failed() says so: a body that stops short is never a valid one.
  std::size_t read(std::span<char> buffer) override;
  bool failed() const override { return error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }

 private:
  struct Encoder;
  explicit GzipFile(UniqueFd fd);
  Status start();
  // Compresses the next piece into the encoder's output; an empty piece at the end.
  Result<std::span<const char>> next_piece();

  UniqueFd fd_;
  off_t start_ = 0;
  std::unique_ptr<Encoder> encoder_;
  std::optional<std::string> kept_;  // the member of a file that cannot be read again
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::span<const char> pending_;
  std::optional<Error> error_;
};

}  // namespace vamu
