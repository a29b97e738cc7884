/*
 * Reads files up to a bound and writes buffers out completely. Path reads go through
 * open_regular_file_at, which opens and checks the file, and then share the read loop of
 * read_up_to with read_fd. The writers repeat their system call until no data is left, and hand
 * back errno on failure.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/unique_fd.h"

namespace vamu {
namespace {

tl::unexpected<FileReadError> os_failure(int errnum) {
  return tl::unexpected<FileReadError>(FileReadError{errnum, os_error_text(errnum)});
}

template <class Bytes>
FileResult<Bytes> read_up_to(int fd, ReadLimits limits, std::size_t reserve) {
  Bytes data;
  data.reserve(reserve);
  char buffer[64 * 1024];
  // One byte past the bound tells a file that is too long from one that is exactly full.
  const std::size_t want_total =
      limits.over_limit == OverLimit::kFail ? limits.max_bytes + 1 : limits.max_bytes;
  // With a bound of 100 and kFail the target is 101: a file of 100 bytes ends on a read of 0,
  // while a longer one reaches 101 and fails below. With kTruncate the loop stops at 100, so that
  // check cannot fire.
  while (data.size() < want_total) {
    const std::size_t want = std::min(sizeof buffer, want_total - data.size());
    const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, want); });
    if (n < 0) return os_failure(errno);
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  if (data.size() > limits.max_bytes) return os_failure(EFBIG);
  return data;
}

}  // namespace

FileResult<std::string> read_fd(int fd, ReadLimits limits) {
  // A regular file is read into one reservation; a pipe or socket grows as it comes.
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const std::size_t size = sized ? static_cast<std::size_t>(st.st_size) : 0;
  // The size is only a hint for the reservation; the loop still reads until end of file or the
  // bound. A 5 GB file with a bound of 1048576 reserves 1048577 bytes, the last one for the byte
  // past the bound.
  return read_up_to<std::string>(fd, limits, sized ? std::min(size, limits.max_bytes) + 1 : 0);
}

FileResult<RegularFile> open_regular_file_at(int dir_fd, const std::string& path, int open_flags) {
  RegularFile file;
  file.fd.reset(retry_eintr([&] {
    return ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | open_flags);
  }));
  if (!file.fd.valid()) return os_failure(errno);
  // The type comes from the open descriptor, not from the path, so replacing the path after the
  // open cannot change what was checked.
  if (::fstat(file.fd.get(), &file.status) != 0) return os_failure(errno);
  if (S_ISDIR(file.status.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(file.status.st_mode)) {
    return tl::unexpected<FileReadError>(FileReadError{0, std::string(kNotRegularFileText)});
  }
  return file;
}

FileResult<std::string> read_file_at(int dir_fd, const std::string& path, ReadLimits limits,
                                     int open_flags) {
  auto file = open_regular_file_at(dir_fd, path, open_flags);
  if (!file) return tl::unexpected(file.error());
  // /proc files report size 0; other files are read into one reservation.
  const auto size = static_cast<std::size_t>(file->status.st_size);
  return read_up_to<std::string>(file->fd.get(), limits,
                                 size > 0 ? std::min(size, limits.max_bytes) + 1 : 0);
}

FileResult<std::string> read_file(const std::string& path, ReadLimits limits) {
  return read_file_at(AT_FDCWD, path, limits);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The fields come from one stat call, so they describe the same file even if the path is
  // replaced meanwhile.
  return FileStamp{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::int64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

tl::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return tl::unexpected(errno);
    // The data is not empty here, so 0 means no progress; retrying could loop forever.
    if (n == 0) return tl::unexpected(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

tl::expected<void, int> write_all_at(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = retry_eintr([&] { return ::pwrite(fd, data.data(), data.size(), offset); });
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) return tl::unexpected(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
    // pwrite leaves the file position alone, so the offset is advanced by hand: if 4 of 10 bytes
    // go out at offset 3, the next call writes 6 at offset 7.
    offset += n;
  }
  return {};
}

tl::expected<void, int> write_all(int fd, std::span<iovec> pieces) {
  while (!pieces.empty()) {
    // Leading empty pieces are dropped first; a call with nothing but empty pieces would return 0
    // and be mistaken for the EIO case below.
    if (pieces.front().iov_len == 0) {
      pieces = pieces.subspan(1);
      continue;
    }
    // writev rejects more than IOV_MAX entries, so a longer list takes several rounds.
    const int count = static_cast<int>(std::min<std::size_t>(IOV_MAX, pieces.size()));
    const ssize_t n = retry_eintr([&] { return ::writev(fd, pieces.data(), count); });
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) return tl::unexpected(EIO);
    // Skip what went out; a short write leaves the rest of a piece for the next call.
    auto left = static_cast<std::size_t>(n);
    // For pieces of 3, 0 and 5 bytes and a write of 5, the first is used up, the empty one is
    // dropped with nothing taken, and the third moves on by 2 with 3 left. This edits the caller's
    // entries, so the same list cannot be sent again.
    while (left > 0) {
      iovec& first = pieces.front();
      const std::size_t taken = std::min(left, first.iov_len);
      first.iov_base = static_cast<char*>(first.iov_base) + taken;
      first.iov_len -= taken;
      left -= taken;
      if (first.iov_len == 0) pieces = pieces.subspan(1);
    }
  }
  return {};
}

}  // namespace vamu
