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
  // On Linux the initial thread's id equals the process id, so that thread is reported as main
  // even if it was given another name.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
  return "<unnamed>";
}

std::string_view relative_source(std::string_view file) {
  // The trailing slash keeps a sibling directory whose name merely begins like the root from
  // matching; a path outside the root stays whole.
  constexpr std::string_view root = VAMU_SOURCE_DIR "/";
  if (file.starts_with(root)) file.remove_prefix(root.size());
  return file;
}
}  // namespace

std::string format_fatal_report(std::string_view thread, std::string_view message,
                                std::source_location where) {
  std::string report = "thread '";
  report += thread;
  report += "' panicked at ";
  report += relative_source(where.file_name());
  report += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n";
  report += message;
  report += '\n';
  return report;
}

void fatal_stop(std::string_view message, std::source_location where) {
  // _exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(stdout);
  const std::string report = format_fatal_report(thread_name(), message, where);
  // The report goes out in one call, so other threads' stdio writes to stderr cannot split it.
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  _exit(kFatalStatus);
}

}  // namespace vamu
