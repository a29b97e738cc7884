// The file is opened in append mode and closed for every message: the monitor's two
// threads and the window process append to it without a lock, and each line goes out in
// one write at the current end of the file.
#include "vamu-reporter/src/log/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "crash_context/rfc3339.h"
#include "vamu-reporter/src/log/stderr_write.h"

namespace vamu {

void append_log_line(const std::string& log_path, std::string_view message) {
  std::string err_line = "vamu-reporter monitor: ";
  err_line += message;
  err_line += '\n';
  write_stderr(err_line);

  const UniqueFd fd(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return;
  std::string line = "[" + now_rfc3339() + "] ";
  line += message;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vamu
