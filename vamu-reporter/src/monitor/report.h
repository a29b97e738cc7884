// Building and publishing the one report of a monitor process: the crash-context record
// made from the monitor's options and the pending record, its collecting and final
// versions on disk, the start of the report window, and reports without a dump.
#pragma once

#include <optional>
#include <string>

#include "crash_context/crash_context.h"
#include "vamu-reporter/src/monitor/monitor_handler.h"

namespace vamu {

// A new record from the handler's options, the pending record (which decides the mode and
// gives the panic's texts) and the state reached. Reads the settings file for the telemetry
// answer and the clock; changes nothing.
CrashContext build_crash_context(const MonitorHandler& handler,
                                 const std::optional<PendingPanic>& record, CrashState state,
                                 std::optional<std::string> dump_path,
                                 std::optional<std::string> failure_reason);

// Writes the collecting version of the report and starts the window, unless the report
// already has a file. Failures are logged.
void show_collecting(MonitorHandler& handler, const std::optional<PendingPanic>& record);

// Writes the final version of the report, once, and starts the window if that has not
// happened (never for a shutdown timeout). A failed write leaves the report unpublished, so
// a later call tries again. Failures are logged.
void publish_report(MonitorHandler& handler, const CrashContext& context);

// When the run has ended and nothing will publish any more: says that the report is lost
// when a publication was tried and no version of it could be written anywhere.
void log_lost_report(MonitorHandler& handler);

// Publishes the report as failed with `reason`; with a record and telemetry on, the event is
// first sent without a dump. Failures are logged.
void report_without_dump(MonitorHandler& handler, std::optional<PendingPanic> record,
                         std::string reason);

// Logs `message`, then publishes the report as failed with it as the reason, taking the
// pending record out of its slot.
void report_error_without_dump(MonitorHandler& handler, std::string message);

}  // namespace vamu
