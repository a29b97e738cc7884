// A directory that only the current user may use, opened so that nothing can change between
// the ownership check and the files created in it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vamu {

// An open directory descriptor, closed on destruction.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  DirFd(DirFd&& other) noexcept : fd_(other.release()) {}
  DirFd& operator=(DirFd&& other) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class DirCheck : std::uint8_t {
  Ok,
  Foreign,  // the entry (directory or symbolic link) belongs to another user
  Failed,   // any other failure
};

struct OpenedDir {
  DirCheck check = DirCheck::Failed;
  DirFd fd;     // open when check is Ok
  Error error;  // set when check is not Ok
};

// Opens `path` as a directory without following a symbolic link in its last component and
// checks through the descriptor that it belongs to the effective user. With `tighten`, group
// and other permission bits of our own directory are removed (mode 0700).
OpenedDir open_own_dir(const std::filesystem::path& path, bool tighten);

// Creates `path` and its missing parents, each with mode 0700. An existing entry is no error
// here (open_own_dir judges it). Returns the operating system's error.
Status create_private_dirs(const std::filesystem::path& path);

}  // namespace vamu
