// Every check on the descriptor that is then written through.
#include "base/overwrite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace vamu {
namespace {

// Puts `text` at the start of the file and ends the file after it.
tl::expected<void, int> put(int fd, std::string_view text) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return tl::unexpected(errno);
  if (auto written = write_all(fd, text); !written) return written;
  if (retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(text.size())); }) != 0) {
    return tl::unexpected(errno);
  }
  return {};
}

}  // namespace

tl::expected<void, int> overwrite_file_at(int dir_fd, const std::string& name,
                                          std::string_view data, std::size_t max_old_bytes) {
  UniqueFd fd(retry_eintr([&] {
    return ::openat(dir_fd, name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  }));
  if (!fd.valid()) return tl::unexpected(errno);
  struct stat dir {};
  struct stat file {};
  if (::fstat(dir_fd, &dir) != 0 || ::fstat(fd.get(), &file) != 0) return tl::unexpected(errno);
  if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) return tl::unexpected(EPERM);
  if (file.st_nlink != 1) return tl::unexpected(EMLINK);
  // Someone else holding the file open for writing could change it after us.
  if ((dir.st_mode & 077) != 0 && (file.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return tl::unexpected(EPERM);
  }
  auto old = read_fd(fd.get(), {max_old_bytes, OverLimit::kFail});
  if (!old) return tl::unexpected(old.error().errnum != 0 ? old.error().errnum : EIO);
  if (!data.empty() &&
      ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return tl::unexpected(errno);
  }
  auto written = put(fd.get(), data);
  // The old content fits in the blocks it had.
  if (!written) (void)put(fd.get(), *old);
  if (fd.reset() != 0 && written) written = tl::unexpected(errno);
  return written;
}

}  // namespace vamu
