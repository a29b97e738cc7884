#include "vamu-reporter/src/monitor/testing/dump_pause.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/file_io.h"

namespace vamu::testing {

std::function<void(DumpStep)> dump_pause_from_environment() {
  const char* value = std::getenv(kDumpPauseVariable);
  if (value == nullptr) return {};
  const std::string text = value;
  const auto colon = text.find(':');
  if (colon == std::string::npos) return {};
  const auto step = dump_step_named(std::string_view(text).substr(0, colon));
  const std::string path = text.substr(colon + 1);
  if (!step || path.empty()) return {};
  return [at = *step, path](DumpStep reached) {
    if (reached != at) return;
    // A new regular file or nothing: an existing entry would be a FIFO that blocks the open,
    // or a link whose target would be created.
    const int fd = retry_eintr([&] {
      return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
    });
    if (fd < 0) return;
    ::close(fd);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::access(path.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
}

}  // namespace vamu::testing
