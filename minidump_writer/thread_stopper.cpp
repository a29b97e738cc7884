#include "minidump_writer/thread_stopper.h"

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "minidump_writer/proc_files.h"

namespace vamu {
namespace {

// Task-list rounds before giving up on a process that keeps starting threads.
constexpr int kMaxRounds = 64;
// How long letting go waits for threads that are dying or have not stopped yet.
constexpr std::chrono::milliseconds kReleaseTimeout(1000);

void pause_briefly(std::chrono::microseconds d) {
  timespec ts{0, static_cast<long>(d.count()) * 1000};
  ::nanosleep(&ts, nullptr);
}

}  // namespace

ThreadStopper::ThreadStopper(pid_t pid, std::chrono::milliseconds stop_timeout)
    : pid_(pid), stop_timeout_(stop_timeout) {}

Result<ThreadStopper::Outcome> ThreadStopper::seize(pid_t tid) {
  if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
    const int err = errno;
    // A thread that has ended but not yet been reaped refuses to be attached (EPERM): a
    // main thread that left by pthread_exit stays a zombie while the others run on.
    if (err == ESRCH) return Outcome::Gone;
    if (!thread_alive(pid_, tid)) return Outcome::Ended;
    errno = err;
    return fail("cannot attach to thread " + std::to_string(tid) + " of process " +
                std::to_string(pid_) + ": " + os_error_text(errno));
  }
  seized_.insert(tid);
  if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 && errno != ESRCH) {
    return fail("cannot stop thread " + std::to_string(tid) + " of process " +
                std::to_string(pid_) + ": " + os_error_text(errno));
  }
  return Outcome::Pending;
}

void ThreadStopper::wait_for_stops(std::vector<pid_t>& tids, std::vector<pid_t>& gone,
                                   std::vector<pid_t>& late) {
  const auto deadline = std::chrono::steady_clock::now() + stop_timeout_;
  std::chrono::microseconds backoff(20);
  while (!tids.empty()) {
    std::vector<pid_t> still;
    for (pid_t tid : tids) {
      int status = 0;
      const pid_t r = ::waitpid(tid, &status, __WALL | WNOHANG);
      if (r == 0) {
        still.push_back(tid);
        continue;
      }
      if (r < 0) {
        if (errno == EINTR) {
          still.push_back(tid);
          continue;
        }
        // ECHILD: no longer our tracee, it has gone.
        seized_.erase(tid);
        gone.push_back(tid);
        continue;
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        seized_.erase(tid);
        gone.push_back(tid);
        continue;
      }
      if (!WIFSTOPPED(status)) {
        still.push_back(tid);
        continue;
      }
      // An event stop is our interrupt (or a group stop); a plain stop is a signal that
      // arrived first and must be delivered when the thread is let go.
      const bool event_stop = (status >> 16) == PTRACE_EVENT_STOP;
      seized_.erase(tid);
      if (held_.empty()) first_stopped_at_ = std::chrono::steady_clock::now();
      held_.push_back(Held{tid, event_stop ? 0 : WSTOPSIG(status)});
      stopped_.push_back(tid);
    }
    tids.swap(still);
    if (tids.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      late.insert(late.end(), tids.begin(), tids.end());
      tids.clear();
      break;
    }
    pause_briefly(backoff);
    backoff = std::min(backoff * 2, std::chrono::microseconds(1000));
  }
}

Status ThreadStopper::stop_first(pid_t first) {
  const std::string process = "process " + std::to_string(pid_);
  first_ = first;
  auto seized = seize(first);
  if (!seized) return tl::unexpected(seized.error());
  if (*seized != Outcome::Pending) {
    return fail("thread " + std::to_string(first) + " of " + process + " has exited");
  }
  std::vector<pid_t> pending{first}, gone, late;
  wait_for_stops(pending, gone, late);
  if (!gone.empty()) {
    return fail("thread " + std::to_string(first) + " of " + process + " has exited");
  }
  if (!late.empty()) {
    return fail("thread " + std::to_string(first) + " of " + process + " did not stop within " +
                std::to_string(stop_timeout_.count()) + " ms");
  }
  return {};
}

Status ThreadStopper::stop_others(std::size_t max_threads, std::vector<std::string>& soft_errors,
                                  const std::function<void()>& listed) {
  const std::string process = "process " + std::to_string(pid_);
  std::set<pid_t> seen{first_};
  std::vector<pid_t> pending, gone, late;
  bool capped = false;
  for (int round = 0; round < kMaxRounds; ++round) {
    auto tasks = list_tasks(pid_);
    if (!tasks)
      return tl::unexpected(tasks.error().context("cannot list the threads of " + process));
    if (round == 0 && listed) listed();
    pending.clear();
    for (pid_t tid : *tasks) {
      if (seen.count(tid)) continue;
      if (stopped_.size() + pending.size() >= max_threads) {
        capped = true;
        break;
      }
      seen.insert(tid);
      auto s = seize(tid);
      if (!s) {
        soft_errors.push_back(s.error().message());
        continue;
      }
      if (*s == Outcome::Pending) {
        pending.push_back(tid);
      } else if (*s == Outcome::Gone) {
        gone.push_back(tid);
      }
    }
    if (pending.empty()) break;
    late.clear();
    wait_for_stops(pending, gone, late);
    for (pid_t tid : late) {
      soft_errors.push_back("thread " + std::to_string(tid) + " of " + process +
                            " did not stop within " + std::to_string(stop_timeout_.count()) +
                            " ms");
    }
    if (capped) break;
  }
  if (!gone.empty()) {
    // Listed, then gone before its stop: it ended on its own (a kill of the whole process is
    // seen at the crashing thread, which is held).
    std::sort(gone.begin(), gone.end());
    std::string ids;
    for (pid_t tid : gone) ids += (ids.empty() ? "" : ", ") + std::to_string(tid);
    soft_errors.push_back(std::to_string(gone.size()) +
                          (gone.size() == 1 ? " thread" : " threads") + " of " + process +
                          " ended before " + (gone.size() == 1 ? "it" : "they") +
                          " could be stopped: " + ids);
  }
  if (capped) {
    soft_errors.push_back("threads beyond the first " + std::to_string(max_threads) +
                          " were left out");
  }
  return {};
}

bool ThreadStopper::holds(pid_t tid) const {
  if (std::find(stopped_.begin(), stopped_.end(), tid) == stopped_.end()) return false;
  // Every request but a few needs the tracee in its stop and without a fatal signal on its
  // way (the kernel refuses it otherwise): a kill that woke the thread, or is about to, fails it.
  unsigned long message = 0;
  return ::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &message) == 0;
}

void ThreadStopper::resume_all() {
  // Threads that could not be let go are dying or never reached their stop; a dying
  // traced thread stays a zombie until its tracer collects it, so collect them.
  std::vector<pid_t> unreleased;
  const bool held_any = !held_.empty();
  for (const Held& h : held_) {
    if (::ptrace(PTRACE_DETACH, h.tid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(h.pending_signal))) != 0) {
      unreleased.push_back(h.tid);
    }
  }
  if (held_any) released_at_ = std::chrono::steady_clock::now();
  held_.clear();
  stopped_.clear();
  unreleased.insert(unreleased.end(), seized_.begin(), seized_.end());
  seized_.clear();

  const auto deadline = std::chrono::steady_clock::now() + kReleaseTimeout;
  std::chrono::microseconds backoff(20);
  while (!unreleased.empty()) {
    std::vector<pid_t> still;
    for (pid_t tid : unreleased) {
      int status = 0;
      const pid_t r = ::waitpid(tid, &status, __WALL | WNOHANG);
      if (r < 0 && errno == EINTR) {
        still.push_back(tid);
      } else if (r == 0) {
        // Neither stopped nor gone yet: a late stop can still be released.
        if (::ptrace(PTRACE_DETACH, tid, nullptr, nullptr) != 0) still.push_back(tid);
      } else if (r == tid && WIFSTOPPED(status)) {
        const bool event_stop = (status >> 16) == PTRACE_EVENT_STOP;
        if (::ptrace(PTRACE_DETACH, tid, nullptr,
                     reinterpret_cast<void*>(
                         static_cast<long>(event_stop ? 0 : WSTOPSIG(status)))) != 0) {
          still.push_back(tid);
        }
      }
      // Otherwise it has exited and is collected, or is no longer ours.
    }
    unreleased.swap(still);
    if (unreleased.empty() || std::chrono::steady_clock::now() >= deadline) break;
    pause_briefly(backoff);
    backoff = std::min(backoff * 2, std::chrono::microseconds(1000));
  }
}

}  // namespace vamu
