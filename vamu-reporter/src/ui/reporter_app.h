// The report window's state: what it shows, the upload it started, and the instants and
// flags the frame update keeps between frames.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "crash_context/crash_context.h"
#include "vamu-reporter/src/upload/upload_worker.h"

namespace vamu {

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock; tests put their own in place to move time on.
using Clock = std::function<Instant()>;

struct ReporterApp {
  std::optional<UploadHandle> upload;
  CrashContext context;
  std::filesystem::path context_path;
  std::optional<std::string> safe_mode_error;
  Instant collecting_started;
  std::optional<Instant> last_context_poll;
  // The version of the context file last read whole while collecting; an unchanged file is
  // not read again.
  std::optional<FileStamp> context_stamp;
  std::optional<Instant> force_stopped_at;
  bool restart_issued = false;
  bool window_sized = false;
  bool app_terminated = false;
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

// The state at window start: `collecting_started` is the clock's now.
ReporterApp make_reporter_app(CrashContext context, std::filesystem::path context_path,
                              Clock clock = {});

// The phase of the app's upload: Ready without a handle. Stops the process when the phase
// lock is poisoned.
UploadPhase app_upload_phase(const ReporterApp& app);

}  // namespace vamu
