#include "minidump_writer/read_worker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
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
  ssize_t result = 0;
};

void ReadWorker::work(const std::shared_ptr<Shared>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->pending || s->quit; });
    if (s->quit) return;
    Read read = std::move(s->read);
    lock.unlock();
    const ssize_t r = read(s->buffer.data(), s->buffer.size());
    lock.lock();
    s->result = r;
    s->pending = false;
    s->done = true;
    s->cv.notify_all();
  }
}

ReadWorker::ReadWorker(std::chrono::milliseconds deadline)
    : deadline_(deadline), shared_(std::make_shared<Shared>()) {}

ReadWorker::~ReadWorker() {
  if (!thread_.joinable()) return;
  if (stuck_) {
    thread_.detach();
    return;
  }
  {
    std::lock_guard lock(shared_->mu);
    shared_->quit = true;
  }
  shared_->cv.notify_all();
  thread_.join();
}

std::optional<ssize_t> ReadWorker::run(std::span<std::uint8_t> out, Read read) {
  if (stuck_) return std::nullopt;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([s = shared_] { work(s); });
    } catch (const std::system_error&) {
      // Without a thread to spare the read runs here, without its deadline.
      return read(out.data(), out.size());
    }
  }
  std::unique_lock lock(shared_->mu);
  shared_->buffer.resize(out.size());
  shared_->read = std::move(read);
  shared_->pending = true;
  shared_->done = false;
  shared_->cv.notify_all();
  if (!shared_->cv.wait_for(lock, deadline_, [&] { return shared_->done; })) {
    stuck_ = true;
    return std::nullopt;
  }
  const ssize_t r = shared_->result;
  if (r > 0) std::copy_n(shared_->buffer.begin(), r, out.begin());
  return r;
}

}  // namespace vamu
