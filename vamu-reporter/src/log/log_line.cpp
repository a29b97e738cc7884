// The file is opened in append mode and closed for every message: the monitor's two
// threads and the window process append to it without a lock, and each line goes out in
// one write at the current end of the file. Only a regular file takes the line: the open
// never blocks (on a FIFO planted there, say), and anything else found there is left alone.
#include "vamu-reporter/src/log/log_line.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "crash_context/rfc3339.h"
#include "vamu-reporter/src/log/stderr_write.h"

namespace vamu {

void append_log_line(const std::string& log_path, std::string_view message) {
  std::string err_line = "vamu-reporter monitor: ";
  err_line += message;
  err_line += '\n';
  write_stderr(err_line);

  const UniqueFd fd(retry_eintr([&] {
    return ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  }));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string line = "[" + now_rfc3339() + "] ";
  line += message;
  line += '\n';
  (void)write_all(fd.get(), line);
}

}  // namespace vamu
