// Test support: a real child process with its own environment and its output in files,
// waited for with a bound and never left behind, and the reading of what it left in files. A child
// can be held just before it runs its program, so a test knows its pid (which exec keeps) before it
// starts anything that needs that pid, such as a monitor watching an application.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vamu::monitor::testing {

struct ProcessOptions {
  std::vector<std::string> argv;                   // argv[0] is the program's path
  std::map<std::string, std::string> environment;  // the whole environment
  std::filesystem::path stdout_path;               // empty: /dev/null
  std::filesystem::path stderr_path;               // empty: /dev/null
  bool held = false;                               // wait for release() before exec
};

class Process {
 public:
  // Starts the child; pid() is 0 when fork failed.
  explicit Process(const ProcessOptions& options);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills and reaps a child that is still running.
  ~Process();

  pid_t pid() const { return pid_; }
  // Lets a held child run its program.
  void release();
  // The wait status once the child has ended within `timeout`; nothing when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // True while the child has not ended.
  bool running();

 private:
  pid_t pid_ = 0;
  int hold_fd_ = -1;
  std::optional<int> status_;
};

// Reads a whole file; empty when it cannot be read (a file that was never written).
std::string read_file(const std::filesystem::path& path);

// The lines of `text` without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// The messages of a monitor.log file, each line's "[RFC 3339 time] " prefix checked (a
// line without it fails the test) and removed; empty when there is no file.
std::vector<std::string> logged_messages(const std::filesystem::path& log_file);

// "exit N" or "signal NAME" for a wait status, for failure messages and comparisons.
std::string describe_status(int status);

// Waits until `path` exists, up to `timeout`; returns whether it does.
bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds timeout);

}  // namespace vamu::monitor::testing
