// Runs the system calls that read another process's memory on a thread of its own, so that
// a read the kernel cannot finish (a page of a FUSE file whose server has stopped, a page the
// stopped process would have to provide itself) is given up after a deadline instead of
// holding the dump, and the process, for ever. A thread left in such a read is abandoned: it
// ends when the read does, or with this process.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vamu {

class ReadWorker {
 public:
  // Reads up to `size` bytes into `out`; returns the count or -errno, as the system call does.
  using Read = std::function<ssize_t(std::uint8_t* out, std::size_t size)>;

  explicit ReadWorker(std::chrono::milliseconds deadline);
  // Ends an idle worker; leaves one that is still in a read behind.
  ~ReadWorker();
  ReadWorker(const ReadWorker&) = delete;
  ReadWorker& operator=(const ReadWorker&) = delete;

  // Runs `read` into `out` on the worker thread (here, should no thread start). Returns its
  // result, or nothing when it did not finish within the deadline: the worker is then stuck
  // and every later call returns nothing at once.
  std::optional<ssize_t> run(std::span<std::uint8_t> out, Read read);

  bool stuck() const { return stuck_; }
  std::chrono::milliseconds deadline() const { return deadline_; }

 private:
  struct Shared;
  static void* work(void* shared);

  std::chrono::milliseconds deadline_;
  // Shared with the thread; a stuck thread deletes it once its read ends. (No shared_ptr or
  // std::thread: their first use in a process short of descriptors trips UBSan's vptr check.)
  Shared* shared_;
  pthread_t thread_{};
  bool started_ = false;
  bool stuck_ = false;
};

}  // namespace vamu
