// A child process for tests: started with its standard output captured, waited for with a
// bound, and killed and reaped if the test leaves it running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace vamu::testing {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments. Fails when the program cannot be started.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that is still running.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // True while the child has not ended (it is not reaped by this call).
  bool running() const;
  // Waits up to `timeout` for the child to end; returns its wait status. Fails on time-out.
  Result<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Everything the child wrote to standard output; call after it ended.
  std::string read_stdout();

 private:
  ChildProcess(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}

  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool reaped_ = false;
};

}  // namespace vamu::testing
