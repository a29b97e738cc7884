// Whether the monitor is writing a dump, for the shutdown deadline's kill: a kill that landed
// in the middle of a dump would leave a report of a process that died while it was read,
// so the kill waits until the dump in progress has ended.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vamu {

class DumpGate {
 public:
  // A dump begins: waits for a kill under way to be done first.
  void begin();
  // The dump has ended (written or failed).
  void end();

  // Runs `action` once no dump is in progress; no dump begins until it is done.
  template <class Action>
  void when_idle(Action&& action) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !dumping_; });
    action();
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool dumping_ = false;
};

}  // namespace vamu
