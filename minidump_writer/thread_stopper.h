// Stops every thread of a process with ptrace (seize and interrupt, which leaves no
// stray SIGSTOP behind) and lets them all go again when it goes out of scope. All of
// its calls must come from the thread that created it: ptrace binds a tracee to the
// tracing thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"

namespace vamu {

class ThreadStopper {
 public:
  explicit ThreadStopper(pid_t pid, std::chrono::milliseconds stop_timeout);
  ~ThreadStopper() { resume_all(); }
  ThreadStopper(const ThreadStopper&) = delete;
  ThreadStopper& operator=(const ThreadStopper&) = delete;

  // Stops `first`. Returns an error when it cannot be stopped.
  Status stop_first(pid_t first);

  // Then stops every other thread of the process, re-reading the task list until it holds no
  // thread it has not seen; at most `max_threads` are held in all. Threads that end before
  // they are stopped are left out and named in `soft_errors`, as are threads that cannot be
  // stopped. `listed`, if given, is called once the first task list is read, before any of
  // its threads is stopped. Returns an error when the task list cannot be read.
  Status stop_others(std::size_t max_threads, std::vector<std::string>& soft_errors,
                     const std::function<void()>& listed = {});

  // Whether `tid` is still held in its stop. A held thread leaves its stop only when the
  // process is killed or runs another program (exec), which ends every other thread: one
  // that was held from the start and still is proves the process whole until now.
  bool holds(pid_t tid) const;

  // The stopped threads, `first` at the front.
  const std::vector<pid_t>& stopped() const { return stopped_; }

  // Lets every held thread run again, handing back any signal caught while stopping it.
  void resume_all();

  // When the first thread was seen stopped, and when the last held one was let go (the
  // epoch until then).
  std::chrono::steady_clock::time_point first_stopped_at() const { return first_stopped_at_; }
  std::chrono::steady_clock::time_point released_at() const { return released_at_; }

 private:
  // Gone: no such thread any more; Ended: it ended earlier and lingers as a zombie (a main
  // thread that left by pthread_exit while the others run on).
  enum class Outcome { Gone, Ended, Pending };
  struct Held {
    pid_t tid;
    int pending_signal;
  };

  // Seizes and interrupts.
  Result<Outcome> seize(pid_t tid);
  // Waits for each of `tids` to report a stop, until the deadline.
  void wait_for_stops(std::vector<pid_t>& tids, std::vector<pid_t>& gone, std::vector<pid_t>& late);

  pid_t pid_;
  pid_t first_ = 0;
  std::chrono::milliseconds stop_timeout_;
  std::vector<pid_t> stopped_;
  std::vector<Held> held_;            // stopped threads with the signal to hand back
  std::unordered_set<pid_t> seized_;  // seized but never seen stopped (must still be released)
  std::chrono::steady_clock::time_point first_stopped_at_{};
  std::chrono::steady_clock::time_point released_at_{};
};

}  // namespace vamu
