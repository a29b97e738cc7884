// The detached upload worker and the window's operations on its handle.
#include "vamu-reporter/src/upload/upload_worker.h"

#include <system_error>
#include <thread>

#include "base/fatal.h"
#include "vamu-reporter/src/upload/event_id.h"
#include "vamu-reporter/src/upload/minidump_upload.h"
#include "vamu-reporter/src/upload/worker_stop.h"

namespace vamu {

UploadPhase final_upload_phase(const Status& result) {
  if (result) return UploadPhase::sent();
  // The outer message alone decides: an error "inner" with the context "cancelled" ends as
  // Cancelled.
  if (result.error().message() == "cancelled") return UploadPhase::cancelled();
  return UploadPhase::failed(result.error().message());
}

void upload_worker(CrashContext context, std::string event_id, UploadProgress progress,
                   CancelReceiver cancel) {
  // Must come before the upload: on an unmarked thread stop_thread makes a fatal stop of the
  // process instead of throwing the WorkerStop caught below.
  detail::mark_upload_worker_thread();
  try {
    const Status result = upload_minidump(context, event_id, progress, cancel, std::nullopt);
    // The result replaces whatever phase is there, so a Cancelled set by cancel_upload turns into
    // Sent when the request still succeeds.
    if (!progress.phase->store(final_upload_phase(result))) {
      detail::stop_thread("phase mutex poisoned");
    }
  } catch (const detail::WorkerStop&) {
    // The stop has been reported; the phase stays as it was and the thread ends here.
  }
}

UploadHandle start_upload(const CrashContext& context) {
  std::string event_id = new_event_id();
  UploadProgress progress = UploadProgress::fresh();
  auto [sender, receiver] = make_cancel_channel();
  // Built before the thread starts, because the event id and the progress are moved into the
  // thread below; the handle keeps copies of both.
  UploadHandle handle{std::move(sender), event_id, progress.phase, progress.bytes_sent,
                      progress.bytes_total};
  try {
    std::thread(upload_worker, context, std::move(event_id), std::move(progress),
                std::move(receiver))
        .detach();
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
  return handle;
}

void cancel_upload(UploadHandle& handle) {
  if (handle.cancel) {
    CancelSender sender = std::move(*handle.cancel);
    // Moving out of an optional leaves it engaged, so the reset is what makes a second call skip
    // the send.
    handle.cancel.reset();
    std::move(sender).send();
  }
  handle.phase->store(UploadPhase::cancelled());
}

UploadPhase current_upload_phase(const UploadHandle& handle) {
  auto phase = handle.phase->load();
  if (!phase) fatal_stop("phase mutex poisoned");
  return std::move(*phase);
}

}  // namespace vamu
