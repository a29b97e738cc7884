// The one place for whole-file reads, complete writes and EINTR retries. Reads open without
// blocking (a FIFO planted at a path must not hang us), accept only regular files, stop at a
// bound, and append from a stack buffer instead of zero-filling a growing one per read.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vamu {

// Calls `f` again while it fails with EINTR (returns -1 with errno EINTR).
template <class F>
auto retry_eintr(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Why a file could not be read: the system error number (0 when the failure is ours, such as
// a file that is not a regular one) and its text, "<system message> (os error N)" or ours.
struct FileReadError {
  int errnum = 0;
  std::string text;
  bool operator==(const FileReadError&) const = default;
};

template <class T>
using FileResult = tl::expected<T, FileReadError>;

// What to do with a file longer than the bound.
enum class OverLimit {
  kTruncate,  // keep the first max_bytes bytes
  kFail,      // fail with EFBIG ("File too large (os error 27)")
};

struct ReadLimits {
  std::size_t max_bytes = 1 << 20;
  OverLimit over_limit = OverLimit::kFail;
};

// The text a non-regular file fails with (a directory fails with EISDIR instead).
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// Reads a whole regular file. The open never blocks, follows links, and fails on
// directories (EISDIR), FIFOs, devices and sockets (errnum 0, kNotRegularFileText).
FileResult<std::string> read_file(const std::string& path, ReadLimits limits = {});

// The same as read_file, for a path relative to the directory descriptor `dir_fd`; `open_flags` are
// added to the open (O_NOFOLLOW, say).
FileResult<std::string> read_file_at(int dir_fd, const std::string& path, ReadLimits limits,
                                     int open_flags = 0);

// A regular file opened for reading, and what fstat said of it on that descriptor.
struct RegularFile {
  UniqueFd fd;
  struct stat status {};
};

// Opens `path` (relative to `dir_fd`, with `open_flags` added) for reading without blocking,
// and checks on the descriptor that it is a regular file, with read_file's errors.
FileResult<RegularFile> open_regular_file_at(int dir_fd, const std::string& path,
                                             int open_flags = 0);

// Reads what is left of an open regular file (or any readable descriptor, which may block),
// up to the bound.
FileResult<std::string> read_fd(int fd, ReadLimits limits);

// Writes all of `data`, across short writes and EINTR. Returns the errno of a failure.
tl::expected<void, int> write_all(int fd, std::string_view data);

// Writes all of `data` at `offset` without moving the file position, across short writes and
// EINTR. Returns the errno of a failure.
tl::expected<void, int> write_all_at(int fd, std::string_view data, off_t offset);

// Writes all of `pieces`, in order, across short writes and EINTR, in as few calls as the
// system allows; the entries of `pieces` are advanced past what went out. Returns the errno of
// a failure (EIO when the file takes nothing).
tl::expected<void, int> write_all(int fd, std::span<iovec> pieces);

// What tells one version of a file from another without reading it: the file (device and
// inode), its size and its modification time. A file replaced by a rename gets a new inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` names (links followed); nothing when it cannot be examined.
std::optional<FileStamp> file_stamp(const std::string& path);

// FileReadError as an Error of the program's chain.
inline Error to_error(const FileReadError& e) { return Error(e.text); }

}  // namespace vamu
