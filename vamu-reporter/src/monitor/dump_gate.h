// Whether the monitor is writing a dump, for the shutdown deadline's kill: a kill that landed
// in the middle of a dump would leave a report of a process that died while it was read,
// so the kill waits until the dump in progress has ended, for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vamu {

class DumpGate {
 public:
  // A dump begins: waits for a kill under way to be done first.
  void begin();
  // The dump has ended (written or failed).
  void end();

  // Runs `action` once no dump is in progress, or once `limit` has passed with one still under
  // way; no dump begins until it is done. The action is told whether the wait ran out.
  template <class Action>
  void when_idle_within(std::chrono::nanoseconds limit, Action&& action) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool idle = idle_.wait_for(lock, limit, [this] { return !dumping_; });
    action(!idle);
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool dumping_ = false;
};

}  // namespace vamu
