/*
 * Tracks two offsets: size_ is how much has been laid out, buffer_at_ how much has already left
 * the buffer, and between calls their difference is the number of buffered bytes. Appending pads,
 * then buffers or writes through, while patching splits its bytes at buffer_at_ between file and
 * buffer. After the first error no more is written, yet the offsets still advance, so locations
 * stay consistent until finish() returns that error.
 */
#include "minidump_writer/dump_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/file_io.h"

namespace vamu {
namespace {

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
// Small pieces gather here before they are written.
constexpr std::size_t kBufferSize = 256 * 1024;

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

DumpLayout::DumpLayout(int fd) : fd_(fd) {
  // The header is written last, in place: that needs a file with positions, and one whose
  // writes land where they are aimed (with O_APPEND every write goes to the end).
  const int flags = ::fcntl(fd, F_GETFL);
  base_ = ::lseek(fd, 0, SEEK_CUR);
  if (flags < 0 || base_ < 0) {
    note_error(errno);
  } else if ((flags & O_APPEND) != 0) {
    error_ = Error("the dump file is open for appending only");
  }
  buffer_.reserve(kBufferSize);
}

void DumpLayout::note_error(int errnum) {
  if (!error_) error_ = Error(os_error_text(errnum));
}

void DumpLayout::flush() {
  if (!error_ && !buffer_.empty()) {
    if (auto w = write_all(fd_, as_chars(buffer_)); !w) note_error(w.error());
  }
  buffer_at_ += buffer_.size();
  buffer_.clear();
}

void DumpLayout::write_through(std::span<const std::uint8_t> bytes) {
  // What is buffered comes earlier in the dump, so it must reach the file first.
  flush();
  if (!error_) {
    if (auto w = write_all(fd_, as_chars(bytes)); !w) note_error(w.error());
  }
  buffer_at_ += bytes.size();
}

Status DumpLayout::pad_to(std::size_t align) {
  // Rounds up: with size_ 13 and align 8 this gives 16, so three zero bytes are added. An align of
  // 0 would divide by zero.
  const std::uint64_t padded = (size_ + align - 1) / align * align;
  if (padded == size_) return {};
  if (padded > kMaxFileSize) return fail("the dump would be larger than 4 GiB");
  buffer_.resize(buffer_.size() + (padded - size_), 0);
  size_ = padded;
  return {};
}

Result<Location> DumpLayout::append(std::span<const std::uint8_t> bytes, std::size_t align) {
  if (auto s = pad_to(align); !s) return tl::unexpected(s.error());
  // A piece may end exactly at the limit; this check also keeps both casts below from truncating.
  if (size_ + bytes.size() > kMaxFileSize) return fail("the dump would be larger than 4 GiB");
  const Location at{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(size_)};
  if (bytes.size() >= kBufferSize) {
    write_through(bytes);
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= kBufferSize) flush();
  }
  size_ += bytes.size();
  return at;
}

void DumpLayout::patch(std::uint32_t rva, std::span<const std::uint8_t> bytes) {
  // The part still in the buffer is changed there, the rest in the file.
  const std::uint64_t end = std::uint64_t{rva} + bytes.size();
  if (end > buffer_at_) {
    // With buffer_at_ 100, 8 bytes at rva 96 end at 104: the last 4 go to the buffer's start and
    // the first 4 remain for the file.
    const std::uint64_t from = std::max<std::uint64_t>(rva, buffer_at_);
    std::memcpy(buffer_.data() + (from - buffer_at_), bytes.data() + (from - rva), end - from);
    bytes = bytes.first(static_cast<std::size_t>(from - rva));
  }
  if (bytes.empty() || error_) return;
  if (auto w = write_all_at(fd_, as_chars(bytes), base_ + static_cast<off_t>(rva)); !w) {
    note_error(w.error());
  }
}

Status DumpLayout::finish() {
  flush();
  if (error_) return fail(*error_);
  return {};
}

}  // namespace vamu
