// Test support for the window's process actions: a real process to signal, and how it ended.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "test_support/child_process.h"

namespace vamu::testing {

// A time stamp in whole seconds, as the monitor writes into a report.
inline std::string rfc3339_seconds(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A child that sleeps for 30 s unless it is killed first (or the returned object goes away).
inline ChildProcess spawn_sleeper() {
  ChildOptions options;
  options.argv = {"/bin/sleep", "30"};
  options.out = Discard{};
  auto child = ChildProcess::start(options);
  if (!child) {
    std::fprintf(stderr, "cannot start /bin/sleep: %s\n", child.error().joined().c_str());
    std::abort();
  }
  return std::move(*child);
}

// The signal that ended `child` within `wait` (-1 for a normal exit; reaped), or 0 while it
// still runs.
inline int end_signal_within(ChildProcess& child, std::chrono::milliseconds wait) {
  const auto status = child.wait_for_exit(wait);
  if (!status) return 0;
  return WIFSIGNALED(*status) ? WTERMSIG(*status) : -1;
}

}  // namespace vamu::testing
