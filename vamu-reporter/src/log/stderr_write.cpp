// Unbuffered write loop on descriptor 2: no stdio buffer, so nothing waits for a flush.
#include "vamu-reporter/src/log/stderr_write.h"

#include <unistd.h>

#include <cerrno>

namespace vamu {

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vamu
