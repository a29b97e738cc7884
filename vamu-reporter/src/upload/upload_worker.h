// The report window's upload: a detached worker thread runs the minidump upload while the
// window polls the shared phase and counters through an UploadHandle and may cancel it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "crash_context/crash_context.h"
#include "vamu-reporter/src/upload/upload_progress.h"

namespace vamu {

// What the window keeps of a running upload. The worker holds its own references to the
// three shared values, so dropping or replacing the handle neither cancels nor stops it.
struct UploadHandle {
  std::optional<CancelSender> cancel;  // present until cancel_upload uses it
  std::string event_id;                // the id inside the event being sent
  std::shared_ptr<SharedPhase> phase;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_total;
};

// Starts the upload of `context` (copied) on a new detached thread and returns its handle
// at phase Connecting. A thread that cannot be started is a fatal stop ("failed to spawn
// thread").
UploadHandle start_upload(const CrashContext& context);

// Sends the one cancel message (only on the first call) and sets the phase to Cancelled
// at once, whatever it was; a poisoned phase lock leaves the phase as it is.
void cancel_upload(UploadHandle& handle);

// A copy of the handle's phase. A poisoned phase lock is a fatal stop ("phase mutex
// poisoned").
UploadPhase current_upload_phase(const UploadHandle& handle);

// The final phase of an upload that ended with `result`: Sent on success, Cancelled when the
// error's outer message is exactly "cancelled", otherwise Failed with that outer message.
UploadPhase final_upload_phase(const Status& result);

// The body of the worker thread: runs the upload, then stores Sent, Cancelled (the error
// text is exactly "cancelled") or Failed with the error's outer message.
void upload_worker(CrashContext context, std::string event_id, UploadProgress progress,
                   CancelReceiver cancel);

}  // namespace vamu
