// Directory and file are each checked through the descriptor that is then used, so nothing
// can be swapped in between the check and the read.
#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace vamu {
namespace {

// The caller's errno is copied into the argument before the text is built and before any
// descriptor closes, so neither can change the number reported.
tl::unexpected<FileReadError> failure(int errnum) {
  return tl::unexpected(FileReadError{errnum, os_error_text(errnum)});
}
tl::unexpected<FileReadError> failure(std::string text) {
  return tl::unexpected(FileReadError{0, std::move(text)});
}

}  // namespace

std::string foreign_owner_text(std::string_view path) {
  return std::string(path) + " belongs to another user";
}

std::string shared_dir_text(std::string_view path) {
  return std::string(path) + " is writable by other users";
}

FileResult<std::string> read_private_file(const std::string& path, ReadLimits limits) {
  // "a/b/f" splits into "a/b" and "f", "/f" into "/" and "f", and a bare "f" into "." and "f".
  const auto slash = path.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Such a path can only mean a directory ("d/" leaves an empty name), so it gets the error a
  // directory gets below, before anything is opened.
  if (name.empty() || name == "." || name == "..") return failure(EISDIR);

  const UniqueFd dir_fd(
      retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir_fd.valid()) return failure(errno);
  struct stat st {};
  if (::fstat(dir_fd.get(), &st) != 0) return failure(errno);
  const uid_t me = ::geteuid();
  if (st.st_uid != me || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // A file that is not there says so first, whatever the directory.
    struct stat entry {};
    // Without following links, a dangling link counts as present and is refused for its directory.
    if (::fstatat(dir_fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      return failure(ENOENT);
    }
    return failure(st.st_uid != me ? foreign_owner_text(dir) : shared_dir_text(dir));
  }

  const UniqueFd fd(retry_eintr([&] {
    return ::openat(dir_fd.get(), name.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  }));
  if (!fd.valid()) return failure(errno);
  // From here `st` describes the file, no longer the directory.
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return failure(std::string(kNotRegularFileText));
  // A private directory is not enough: a file put there while others could write to it keeps its
  // owner.
  if (st.st_uid != me) return failure(foreign_owner_text(path));
  return read_fd(fd.get(), limits);
}

}  // namespace vamu
