// An owned file descriptor: closed exactly once, when its owner goes away or is reset.
// Ownership moves by value. Header-only, so code that must not link our libraries (the
// crash client inside a crashing process) may use it too.
#pragma once

#include <unistd.h>

#include <utility>

namespace vamu {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd` (-1 for none).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing; returns the descriptor (-1 when none was owned).
  int release() { return std::exchange(fd_, -1); }
  // Closes the owned descriptor and takes `fd` instead. Returns the close() result (0 when
  // nothing was owned); errno tells why a close failed.
  int reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    return old >= 0 ? ::close(old) : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace vamu
