// The upload of a report with its minidump: one POST of a multipart body (the event JSON
// and the gzip-compressed dump) to the "minidump" endpoint, with progress and cancel.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crash_context/crash_context.h"
#include "vamu-reporter/src/upload/upload_progress.h"

namespace vamu {

// The time-out of the monitor's shutdown-timeout upload.
inline constexpr std::chrono::milliseconds kShutdownTimeoutUploadTimeout{30'000};

// Uploads `context`'s dump under `event_id`. Sets `bytes_total` and the phase Uploading
// before the request; never sets a final phase. `timeout` absent: the client's 30 s.
// Fails with "cancelled" (a cancel polled before the request), "no dump path", the I/O
// error text of reading the dump, the endpoint's texts, "builder error", "error sending
// request for url (URL)" or "upload failed with status <code reason>". A poisoned phase
// lock is a fatal stop ("phase mutex poisoned"); on the upload worker it ends the worker.
Status upload_minidump(const CrashContext& context, std::string_view event_id,
                       const UploadProgress& progress, const CancelReceiver& cancel,
                       std::optional<std::chrono::milliseconds> timeout);

// The monitor's upload of a shutdown-timeout report with its dump, on the calling thread
// with a 30 s time-out. Returns the event id, or the error of upload_minidump.
Result<std::string> upload_shutdown_timeout(const CrashContext& context);

// The file name of the dump part (before ".gz"): the last component of `dump_path`, or
// "crash.dmp" when there is none or it is not UTF-8.
std::string dump_part_file_name(std::string_view dump_path);

}  // namespace vamu
