// Writes the fatal-stop report and ends the process without unwinding or running static
// destructors: another thread may still be inside a library.
#include "base/fatal.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vamu {
namespace {
std::string thread_name() {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  return "<unnamed>";
}

std::string_view relative_source(std::string_view file) {
  constexpr std::string_view root = VAMU_SOURCE_DIR "/";
  if (file.starts_with(root)) file.remove_prefix(root.size());
  return file;
}
}  // namespace

void fatal_stop(std::string_view message, std::source_location where) {
  std::fflush(stdout);
  const std::string report = "thread '" + thread_name() + "' panicked at " +
                             std::string(relative_source(where.file_name())) + ":" +
                             std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                             ":\n" + std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  _exit(kFatalStatus);
}

}  // namespace vamu
