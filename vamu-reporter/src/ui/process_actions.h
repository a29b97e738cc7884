// What the window does to the application: kill it (at most once per window), start it
// again, and arm safe mode for its next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crash_context/crash_context.h"
#include "vamu-reporter/src/ui/reporter_app.h"

namespace vamu {

// Sends SIGKILL to the reported application once per window. A missing, zero or out-of-range
// pid is not signalled; a process that is gone, or whose pid now belongs to a process that
// started after the report, counts as gone. Pid 1, or a process that is not the application
// (another user's, or one not running `app_path`), counts as gone too and is logged as "not
// terminating app (pid Some(N)): the process is not the application: <why>". Other failures
// are logged, never returned.
void terminate_app(ReporterApp& app);

// Starts `app_path` (resolved to a regular file) with no arguments and VAMU_CRASH_RECOVERY=1,
// not waited for (a grandchild), with the signal dispositions, signal mask and descriptor limit
// this process found at start. Fails with the system error, or "restart target is not a file".
Status restart_app(const CrashContext& context);

// Writes the safe-mode marker into the data root. Fails with the data-root error or the
// marker error with its cause.
Status arm_safe_mode();

// What an attempt to kill the reported application came to.
struct KillOutcome {
  enum Kind {
    Signalled,
    Gone,     // no such process, or a newer process under the same pid
    Refused,  // a process that is not the application; `why` says how it differs
    Failed,   // the signal failed with `errnum`
  } kind;
  int errnum = 0;
  std::string why;
};

// Why process `pid` is not the application at `app_path`: it is not of our user (real and
// effective uid), or its executable (/proc/PID/exe) is neither the file `app_path` names (same
// device and inode) nor, when that file was replaced on disk, the same path. Nothing when it is.
std::optional<std::string> reason_not_the_app(std::uint32_t pid, const std::string& app_path);

// When a report was made: its `timestamp` on the wall clock, and its `since_boot_ns` on the
// boot-relative clock when the report has it (reports written before it was added do not).
struct ReportTime {
  std::optional<std::chrono::system_clock::time_point> wall;
  std::optional<std::uint64_t> since_boot_ns;
};

// Whether process `pid` started after the report: on the boot-relative clock when the report
// noted it there (true for a report of an earlier boot), else on the wall clock with a second's
// slack. Nothing when its start, or the report's time, cannot be read.
std::optional<bool> started_after_report(std::uint32_t pid, const ReportTime& report);

// SIGKILL to `pid` only when it is the application that was running at the report: never pid 1;
// it did not start after the report (started_after_report) and reason_not_the_app finds
// nothing; checked and signalled through a pidfd so both reach the same process.
KillOutcome kill_reported_process(std::uint32_t pid, const ReportTime& report,
                                  const std::string& app_path);

// The start of process `pid` on the real-time clock; nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid);

}  // namespace vamu
