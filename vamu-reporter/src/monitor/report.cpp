// The report of one monitor process. report_state is held for the whole of show_collecting
// and publish_report, file writes and window start included; pending_panic only to take the
// record out. No function here is called with a lock held.
#include "vamu-reporter/src/monitor/report.h"

#include <utility>
#include <vector>

#include "base/boot_clock.h"
#include "base/utf8.h"
#include "crash_context/crash_files.h"
#include "crash_context/rfc3339.h"
#include "data_dirs/telemetry_setting.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/log/monitor_log.h"
#include "vamu-reporter/src/monitor/report_ui.h"
#include "vamu-reporter/src/upload/envelope.h"

namespace vamu {
namespace {
constexpr std::string_view kCrashMessageKey = "monitor_crash_message";

// Writes the first version of the report; says which directory took it when the usual one
// could not, and why.
Result<std::filesystem::path> write_first_version(const CrashContext& context) {
  // Notes on directories that were passed over are logged only when the write succeeded in the
  // end. On failure they are dropped here, and the caller logs the returned error.
  std::vector<std::string> passed_over;
  auto path = write_temp_crash_context(context, &passed_over);
  if (path && !passed_over.empty()) {
    for (const auto& note : passed_over) monitor_log("crash-context directory unusable: " + note);
    monitor_log("crash context written to " + path->parent_path().string());
  }
  return path;
}

// No record means a plain crash. A record means a panic, unless it is flagged as a shutdown
// timeout.
CrashMode mode_of(const std::optional<PendingPanic>& record) {
  if (!record) return CrashMode::Crash;
  return record->is_shutdown_timeout ? CrashMode::ShutdownTimeout : CrashMode::Panic;
}
}  // namespace

// Reads the clocks and the telemetry setting on each call, so a collecting version and the final
// one carry their own times. event_id stays unset here; report_without_dump fills it in after an
// upload.
CrashContext build_crash_context(const MonitorHandler& handler,
                                 const std::optional<PendingPanic>& record, CrashState state,
                                 std::optional<std::string> dump_path,
                                 std::optional<std::string> failure_reason) {
  CrashContext context;
  context.mode = mode_of(record);
  if (record) {
    const PanicMetadata& m = record->metadata;
    context.message = m.message;
    context.location = m.location;
    context.backtrace = m.backtrace;
    context.trace_id = m.trace_id;
    context.span_id = m.span_id;
    context.operation = m.operation;
  } else {
    context.message = display_text(kCrashMessageKey);
  }
  context.app_pid = handler.app_pid;
  context.release_channel = handler.release_channel;
  context.machine_id = handler.machine_id;
  // A path need not be valid UTF-8, so it is converted lossily for the report.
  context.app_path = utf8::lossy(handler.app_path.native());
  context.app_version = handler.release;
  // The setting as it reads now wins over the handler's value: with handler.telemetry true and a
  // stored false, the result is false. The handler's value counts only when no setting can be
  // read.
  context.telemetry_enabled = read_telemetry_setting().value_or(handler.telemetry);
  context.dump_path = std::move(dump_path);
  context.dsn = handler.dsn;
  context.timestamp = now_rfc3339();
  context.since_boot_ns = boot_clock_now_ns();
  context.state = state;
  context.failure_reason = std::move(failure_reason);
  return context;
}

void show_collecting(MonitorHandler& handler, const std::optional<PendingPanic>& record) {
  auto state = handler.report_state.lock();
  // A file already exists, from an earlier call or from publish_report, and must not be replaced
  // by a "collecting" version.
  if (state->context_file) return;
  const CrashContext context =
      build_crash_context(handler, record, CrashState::Collecting, std::nullopt, std::nullopt);
  auto path = write_first_version(context);
  if (!path) {
    monitor_log("failed to write collecting context: " + path.error().joined());
    return;
  }
  // Kept even if the window then fails to start: publish_report rewrites this same file and, as
  // ui_spawned is still false, tries the window again.
  state->context_file = *path;
  if (auto spawned = spawn_report_ui(context.mode, *path); spawned) {
    state->ui_spawned = true;
  } else {
    monitor_log("failed to spawn collecting UI: " + spawned.error().joined());
  }
}

// The first successful write settles the report, and later calls return at once. After a failed
// write, finished stays false, so another call may try again; the context is kept in unwritten.
void publish_report(MonitorHandler& handler, const CrashContext& context) {
  auto state = handler.report_state.lock();
  if (state->finished) return;
  // Set before the write, so that log_lost_report can tell a failed publication from one that was
  // never attempted.
  state->publication_tried = true;
  if (!state->context_file) {
    auto path = write_first_version(context);
    if (!path) {
      monitor_log("failed to write crash context: " + path.error().joined());
      state->unwritten = context;
      return;
    }
    state->context_file = *path;
  } else if (auto written = write_crash_context(context, *state->context_file); !written) {
    monitor_log("failed to publish report outcome: " + written.error().joined());
    state->unwritten = context;
    return;
  }
  state->finished = true;
  if (context.mode == CrashMode::ShutdownTimeout) {
    // A hung shutdown gets no window.
    state->ui_spawned = true;
  } else if (!state->ui_spawned) {
    if (auto spawned = spawn_report_ui(context.mode, *state->context_file); spawned) {
      state->ui_spawned = true;
    } else {
      monitor_log("failed to spawn crash UI: " + spawned.error().joined());
    }
  }
}

// A failed rewrite of an existing collecting file does not count as lost, because context_file is
// still set.
void log_lost_report(MonitorHandler& handler) {
  bool lost = false;
  {
    auto state = handler.report_state.lock();
    lost = state->publication_tried && !state->context_file;
  }
  if (lost) monitor_log("the crash context is lost: no report window can be shown");
}

void report_without_dump(MonitorHandler& handler, std::optional<PendingPanic> record,
                         std::string reason) {
  CrashContext context =
      build_crash_context(handler, record, CrashState::Failed, std::nullopt, std::move(reason));
  // Only a panic record is uploaded, and only with telemetry on. This comes before publish_report
  // so that the event id gets into the written file, and so that report_state is not held during
  // the upload.
  if (record && context.telemetry_enabled) {
    if (auto event_id = upload_fallback_event(context); event_id) {
      context.event_id = *event_id;
    } else {
      monitor_log("metadata-only panic event failed: " + event_id.error().joined());
    }
  }
  publish_report(handler, context);
}

void report_error_without_dump(MonitorHandler& handler, std::string message) {
  // Logged first, because the message is moved into the report as its failure reason below.
  monitor_log(message);
  auto record = take_pending_panic(handler);
  report_without_dump(handler, std::move(record), std::move(message));
}

}  // namespace vamu
