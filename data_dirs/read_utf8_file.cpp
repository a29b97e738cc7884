// Plain open/read loop so the exact error number survives (a directory fails at read
// with EISDIR, a base that is a file fails at open with ENOTDIR).
#include "data_dirs/read_utf8_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace vamu {
namespace {

tl::unexpected<FileReadError> os_failure(int errnum) {
  return tl::unexpected<FileReadError>(FileReadError{errnum, os_error_text(errnum)});
}

}  // namespace

tl::expected<std::string, FileReadError> read_utf8_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_failure(errno);
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(content)) {
    return tl::unexpected<FileReadError>(FileReadError{0, "stream did not contain valid UTF-8"});
  }
  return content;
}

}  // namespace vamu
