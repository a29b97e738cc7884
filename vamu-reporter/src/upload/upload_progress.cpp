// The shared phase with its poisoned state, and the cancel channel.
#include "vamu-reporter/src/upload/upload_progress.h"

namespace vamu {

std::optional<UploadPhase> SharedPhase::load() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::nullopt;
  return phase_;
}

bool SharedPhase::store(UploadPhase phase) {
  // Going through modify puts the poison check and the assignment under one lock, so no other
  // holder can poison the phase between them.
  return modify([&](UploadPhase& current) { current = std::move(phase); });
}

bool SharedPhase::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

UploadProgress UploadProgress::fresh() {
  return {std::make_shared<SharedPhase>(UploadPhase::connecting()),
          std::make_shared<std::atomic<std::uint64_t>>(0),
          std::make_shared<std::atomic<std::uint64_t>>(0)};
}

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
  if (this != &other) {
    // The old slot is let go first, so its receiver polls SenderGone instead of Empty for ever.
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

CancelSender::~CancelSender() { release(); }

void CancelSender::release() {
  // After a move or a send the slot is null, so the destructor of a used-up sender marks nothing.
  if (slot_) slot_->sender_gone.store(true);
  slot_.reset();
}

void CancelSender::send() && {
  // `sent` is set before release() sets `sender_gone`, so whoever sees the sender gone can also
  // see its message.
  if (slot_) slot_->sent.store(true);
  release();
}

CancelPoll CancelReceiver::poll() const {
  // A message sent before the sender went away still counts.
  if (slot_->sent.load()) return CancelPoll::Cancelled;
  if (slot_->sender_gone.load()) {
    // Read again because the sender may have sent and gone between the first read and the check
    // above.
    return slot_->sent.load() ? CancelPoll::Cancelled : CancelPoll::SenderGone;
  }
  return CancelPoll::Empty;
}

std::pair<CancelSender, CancelReceiver> make_cancel_channel() {
  auto slot = std::make_shared<detail::CancelSlot>();
  return {CancelSender(slot), CancelReceiver(slot)};
}

}  // namespace vamu
