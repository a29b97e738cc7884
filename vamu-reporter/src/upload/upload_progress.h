// What an upload shares with whoever watches it: the phase behind a lock, two atomic byte
// counters, and the one-shot cancel channel between the canceller and the upload.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vamu {

// The state of one upload. `error` is set for Failed only: the outer error message.
struct UploadPhase {
  enum class Kind : std::uint8_t { Ready, Connecting, Uploading, Sent, Failed, Cancelled };

  Kind kind = Kind::Ready;
  std::string error;

  static UploadPhase ready() { return {Kind::Ready, {}}; }
  static UploadPhase connecting() { return {Kind::Connecting, {}}; }
  static UploadPhase uploading() { return {Kind::Uploading, {}}; }
  static UploadPhase sent() { return {Kind::Sent, {}}; }
  static UploadPhase failed(std::string error) { return {Kind::Failed, std::move(error)}; }
  static UploadPhase cancelled() { return {Kind::Cancelled, {}}; }

  bool operator==(const UploadPhase&) const = default;
};

// The phase behind its lock. A holder that fails (throws) while holding the lock poisons it
// for good: the phase may be half written, so later users refuse it.
class SharedPhase {
 public:
  explicit SharedPhase(UploadPhase initial) : phase_(std::move(initial)) {}

  // A copy of the phase; absent when the lock is poisoned.
  std::optional<UploadPhase> load() const;
  // Replaces the phase; false (and nothing changed) when the lock is poisoned.
  bool store(UploadPhase phase);
  // Runs `f` on the phase under the lock; an exception out of `f` poisons the lock and is
  // passed on. False when the lock was already poisoned (`f` not run).
  template <class F>
  bool modify(F&& f) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      f(phase_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }
  bool poisoned() const;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  UploadPhase phase_;
};

// The values an upload shares; each is shared by reference and freed by its last holder.
struct UploadProgress {
  std::shared_ptr<SharedPhase> phase;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent;   // body bytes taken so far
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_total;  // body length; 0 before built

  // Phase Connecting, both counters 0.
  static UploadProgress fresh();
};

// ---- the one-shot cancel channel ----

enum class CancelPoll : std::uint8_t { Cancelled, Empty, SenderGone };

namespace detail {
struct CancelSlot {
  std::atomic<bool> sent{false};
  std::atomic<bool> sender_gone{false};
};
}  // namespace detail

// The canceller's end. Sending uses it up; dropping it without sending does not cancel.
class CancelSender {
 public:
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept;
  ~CancelSender();
  // Sends the one cancel message; a receiver that is gone is no error.
  void send() &&;

 private:
  friend std::pair<CancelSender, class CancelReceiver> make_cancel_channel();
  explicit CancelSender(std::shared_ptr<detail::CancelSlot> slot) : slot_(std::move(slot)) {}
  void release();
  std::shared_ptr<detail::CancelSlot> slot_;
};

// The upload's end: polled without waiting.
class CancelReceiver {
 public:
  CancelPoll poll() const;

 private:
  friend std::pair<CancelSender, CancelReceiver> make_cancel_channel();
  explicit CancelReceiver(std::shared_ptr<detail::CancelSlot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::CancelSlot> slot_;
};

std::pair<CancelSender, CancelReceiver> make_cancel_channel();

}  // namespace vamu
