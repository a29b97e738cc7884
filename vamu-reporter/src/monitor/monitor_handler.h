// The monitor's side of the crash-dump server: the state of the one report a monitor
// process handles, and the operations the server calls when the application sends a
// panic or shutdown-timeout record, asks for a dump, or goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crash_context/crash_context.h"
#include "crash_server/crash_server_handler.h"
#include "vamu-reporter/src/cli/monitor_config.h"
#include "vamu-reporter/src/monitor/dump_gate.h"
#include "vamu-reporter/src/monitor/guarded.h"

namespace vamu {

// User message kinds the monitor understands.
enum class MonitorMessageKind : std::uint32_t { Panic = 1, ShutdownTimeout = 2 };

// The result byte of an acknowledged user message.
enum class AckCode : std::uint8_t { Accepted = 0, Rejected = 1, Unsupported = 2 };

// The panic or shutdown-timeout record waiting for its dump; it decides the report's mode.
struct PendingPanic {
  PanicMetadata metadata;
  bool is_shutdown_timeout = false;

  bool operator==(const PendingPanic&) const = default;
};

// Progress of the one report of a monitor process. Once set, no flag is cleared and
// `context_file` never changes; `finished` implies `context_file`.
struct ReportState {
  std::optional<std::filesystem::path> context_file;
  bool ui_spawned = false;
  bool finished = false;
  // A publication was tried: the report is under way even when no file could be written.
  bool publication_tried = false;
  // The last version a publication could not write: a later publication keeps what it says
  // (the record it was made from, its event id), since that record is no longer pending.
  std::optional<CrashContext> unwritten;

  bool operator==(const ReportState&) const = default;
};

// How long after an accepted shutdown-timeout record the application is killed.
inline constexpr std::chrono::seconds kShutdownDeadline{10};
// How long past that deadline the kill waits for a dump in progress. A writer held in the
// kernel by the stopped application itself would otherwise keep a hung application alive.
inline constexpr std::chrono::seconds kDumpGrace{8};

// The handler. Its three locks are never held two at a time.
class MonitorHandler final : public CrashServerHandler {
 public:
  MonitorHandler(const MonitorConfig& config, std::shared_ptr<std::atomic<bool>> connected);

  // Shows the collecting report (unless a shutdown timeout is pending) and creates the dump
  // file. Fails, after publishing a failed report, when there is no data root or the file
  // cannot be created.
  Result<DumpFile> open_dump_file() override;
  // Finishes the report with the dump, or as failed with the writer's error. Always Leave.
  LoopControl on_dump_written(tl::expected<DumpFile, CrashServerError> dump) override;
  // Kind 1 is dispatched (its answer dropped); every other kind is ignored.
  void on_user_message(std::uint32_t kind, std::vector<std::uint8_t> body) override;
  // The AckCode of dispatch_message.
  std::uint8_t on_acked_message(std::uint32_t kind, std::vector<std::uint8_t> body) override;
  std::vector<std::uint8_t> alloc_message_buffer() override;
  // Sets `connected`. Always Continue.
  LoopControl on_client_connected(std::size_t connections) override;
  // Finishes an unfinished report as failed. Always Leave.
  LoopControl on_client_disconnected(std::size_t connections) override;

  // Copies of the monitor's options, written into every report.
  const std::uint32_t app_pid;
  const std::filesystem::path app_path;
  const bool telemetry;
  const std::string dsn;
  const std::string release;
  const std::optional<std::string> release_channel;
  const std::string machine_id;
  const std::chrono::nanoseconds shutdown_deadline = kShutdownDeadline;

  // Set once a client has connected; read by the connect deadline.
  const std::shared_ptr<std::atomic<bool>> connected;

  // Closed from the opening of a dump file until the dump is handed back; shared with the
  // shutdown deadlines, whose kill waits for it.
  const std::shared_ptr<DumpGate> dump_gate = std::make_shared<DumpGate>();

  Guarded<std::optional<PendingPanic>> pending_panic;
  Guarded<ReportState> report_state;
  Guarded<std::optional<std::filesystem::path>> current_dump_path;
};

// Stores a panic (kind 1) or shutdown-timeout (kind 2) record as the pending record; a
// panic shows the collecting report, a shutdown timeout starts the kill deadline. Returns
// Unsupported for other kinds, Rejected for a body that is no record or when a record is
// already pending; logs why.
AckCode dispatch_message(MonitorHandler& handler, std::uint32_t kind,
                         std::span<const std::uint8_t> body);

// Takes the pending record out of its slot, leaving the slot empty.
std::optional<PendingPanic> take_pending_panic(MonitorHandler& handler);

// After the server loop was stopped by SIGTERM or SIGINT: publishes an unfinished report as
// failed with the reason "the monitor was stopped before the minidump completed" (logged
// too). A report never begun, or finished, is left as it is. (A dump in progress is never
// cut short: the server sees the stop only between its steps, and hands every dump file it
// opened to on_dump_written in the same step.)
void finish_stopped_monitor(MonitorHandler& handler);

// The body of a shutdown deadline thread: sleeps, waits until a dump in progress (`gate`,
// when given) has ended, at most `grace`, then kills `pid` (see kill_app); logs a kill that
// did not wait for the dump, and a failure other than a process that is already gone.
void shutdown_deadline_kill(std::chrono::nanoseconds deadline, std::uint32_t pid,
                            std::shared_ptr<DumpGate> gate = nullptr,
                            std::chrono::nanoseconds grace = kDumpGrace);

}  // namespace vamu
