#include "minidump_writer/read_worker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace vamu {

struct ReadWorker::Shared {
  std::mutex mu;
  std::condition_variable cv;
  Read read;
  // The worker reads into its own buffer: the caller's may be gone when a late read ends.
  std::vector<std::uint8_t> buffer;
  bool pending = false;
  bool done = false;
  bool quit = false;
  bool abandoned = false;  // the owner has gone; the worker deletes this when its read ends
  ssize_t result = 0;
};

void* ReadWorker::work(void* shared) {
  auto* s = static_cast<Shared*>(shared);
  std::unique_lock lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->pending || s->quit; });
    if (s->quit) return nullptr;
    Read read = std::move(s->read);
    lock.unlock();
    const ssize_t r = read(s->buffer.data(), s->buffer.size());
    lock.lock();
    if (s->abandoned) {
      lock.unlock();
      delete s;
      return nullptr;
    }
    s->result = r;
    s->pending = false;
    s->done = true;
    s->cv.notify_all();
  }
}

ReadWorker::ReadWorker(std::chrono::milliseconds deadline)
    : deadline_(deadline), shared_(new Shared) {}

ReadWorker::~ReadWorker() {
  if (!started_) {
    delete shared_;
    return;
  }
  if (stuck_) {
    ::pthread_detach(thread_);
    return;
  }
  {
    std::lock_guard lock(shared_->mu);
    shared_->quit = true;
  }
  shared_->cv.notify_all();
  ::pthread_join(thread_, nullptr);
  delete shared_;
}

std::optional<ssize_t> ReadWorker::run(std::span<std::uint8_t> out, Read read) {
  if (stuck_) return std::nullopt;
  if (!started_) {
    if (::pthread_create(&thread_, nullptr, &ReadWorker::work, shared_) != 0) {
      // Without a thread to spare the read runs here, without its deadline.
      return read(out.data(), out.size());
    }
    started_ = true;
  }
  std::unique_lock lock(shared_->mu);
  shared_->buffer.resize(out.size());
  shared_->read = std::move(read);
  shared_->pending = true;
  shared_->done = false;
  shared_->cv.notify_all();
  if (!shared_->cv.wait_for(lock, deadline_, [&] { return shared_->done; })) {
    // The worker owns the state from here on.
    shared_->abandoned = true;
    stuck_ = true;
    return std::nullopt;
  }
  const ssize_t r = shared_->result;
  if (r > 0) std::copy_n(shared_->buffer.begin(), r, out.begin());
  return r;
}

}  // namespace vamu
