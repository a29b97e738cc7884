// Random names from the kernel's generator; every step relative to the directory descriptor.
#include "base/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"

namespace vamu {
namespace {
// Creates files under random names with an exclusive open, and replaces a target by writing such a
// file and renaming it over the target. replace_file_at gets its file from create_temp_file_at,
// whose suffixes come from random_temp_suffix unless the caller passes another source. Failures
// travel as errno values.
constexpr int kMaxNameAttempts = 100;
}  // namespace

std::string random_temp_suffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 6) {
    unsigned char bytes[16];
    const ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n <= 0) continue;  // interrupted; the kernel's pool is ready after boot
    // Bytes left over after the sixth accepted character are discarded; if rejections leave fewer
    // than six, the outer loop draws again.
    for (ssize_t i = 0; i < n && out.size() < 6; ++i) {
      // 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if (bytes[i] < 248) out += kAlphabet[bytes[i] % kAlphabet.size()];
    }
  }
  return out;
}

tl::expected<TempFile, int> create_temp_file_at(int dir_fd, std::string_view prefix, mode_t mode,
                                                const SuffixSource& suffixes) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string name = std::string(prefix) + suffixes();
    const int fd = retry_eintr([&] {
      return ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode);
    });
    if (fd >= 0) return TempFile{UniqueFd(fd), std::move(name)};
    // Only a taken name is worth another draw; an error such as EACCES has nothing to do with the
    // suffix.
    if (errno != EEXIST) return tl::unexpected(errno);
  }
  return tl::unexpected(EEXIST);
}

tl::expected<void, int> replace_file_at(int dir_fd, const std::string& name,
                                        std::string_view prefix, std::string_view data, mode_t mode,
                                        std::size_t hold) {
  auto temp = create_temp_file_at(dir_fd, prefix, mode);
  if (!temp) return tl::unexpected(temp.error());
  tl::expected<void, int> written;
  const auto held = static_cast<off_t>(data.size() + hold);
  // Reserves from offset 0 before anything is written: 100 bytes of data with a hold of 50
  // allocate 150, while the size grows only with the write.
  if (hold > 0 && ::fallocate(temp->fd.get(), FALLOC_FL_KEEP_SIZE, 0, held) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    written = tl::unexpected(errno);
  }
  if (written) written = write_all(temp->fd.get(), data);
  // Closes before the rename, since close can still report a write error; an earlier error is kept
  // over the one from close.
  if (temp->fd.reset() != 0 && written) written = tl::unexpected(errno);
  if (written && ::renameat(dir_fd, temp->name.c_str(), dir_fd, name.c_str()) != 0) {
    written = tl::unexpected(errno);
  }
  // Only our own new file is ever removed; the target is untouched.
  if (!written) ::unlinkat(dir_fd, temp->name.c_str(), 0);
  return written;
}

}  // namespace vamu
