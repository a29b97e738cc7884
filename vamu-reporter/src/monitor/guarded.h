// A value that is only reached through its lock, so that every access to the handler's
// shared state names the lock it holds, and for how long.
#pragma once

#include <mutex>

namespace vamu {

template <class T>
class Guarded {
 public:
  // Access to the value for as long as the Locked object lives.
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Locked(std::mutex& m, T* value) : lock_(m), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(mutex_, &value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace vamu
