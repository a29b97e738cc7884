// Processes the writer's tests and benchmark work with: a live target to dump (at fd 3
// it shares a socket with us) and a listening crash socket that receives one crash request
// the way the monitor does. Temporary directories come from the shared test support.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "test_support/temp_dir.h"

namespace vamu::testing {

class LiveTarget {
 public:
  struct Options {
    std::string program;
    int threads = 0;
    int heap_mib = 0;
    bool churn = false;
  };
  // Starts the program and waits (10 s at most) until it says it is ready.
  static Result<LiveTarget> start(const Options& options);
  LiveTarget(LiveTarget&& other) noexcept;
  LiveTarget& operator=(LiveTarget&&) = delete;
  ~LiveTarget();  // kills and reaps a target still running

  pid_t pid() const { return pid_; }
  // Makes the target raise its dump signal; returns the request body its handler sent.
  Result<std::vector<std::uint8_t>> request_dump();
  // Lets the handler return.
  Status acknowledge();
  // Asks the target to end and waits (10 s at most); returns its wait status.
  Result<int> quit();

 private:
  LiveTarget(pid_t pid, UniqueFd channel) : pid_(pid), channel_(std::move(channel)) {}
  pid_t pid_ = -1;
  UniqueFd channel_;
  bool reaped_ = false;
};

// One crash request as the monitor receives it.
struct ReceivedCrash {
  UniqueFd connection;
  pid_t peer_pid = 0;
  std::vector<std::uint8_t> body;
  // Sends the crash acknowledgement, which lets the crashed process die.
  Status acknowledge() const;
};

// A listening sequenced-packet socket in its own directory.
class CrashSocket {
 public:
  static Result<CrashSocket> open(const std::string& dir);
  const std::string& path() const { return path_; }
  // Accepts a connection and reads messages until a crash request (10 s at most).
  Result<ReceivedCrash> receive_crash();

 private:
  CrashSocket(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

// The state letters of every thread of a process from /proc ('S', 'R', 't', ...).
std::string thread_states(pid_t pid);

}  // namespace vamu::testing
