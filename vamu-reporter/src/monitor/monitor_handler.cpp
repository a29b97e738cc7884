// The seven operations the crash-dump server calls, the message dispatch and the shutdown
// deadline. Every operation runs on the server's thread; the deadline thread only sleeps,
// kills and logs.
#include "vamu-reporter/src/monitor/monitor_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "base/fatal.h"
#include "base/utf8.h"
#include "crash_context/panic_metadata.h"
#include "data_dirs/data_layout.h"
#include "data_dirs/data_root.h"
#include "vamu-reporter/src/log/monitor_log.h"
#include "vamu-reporter/src/monitor/detached_thread.h"
#include "vamu-reporter/src/monitor/dir_tree.h"
#include "vamu-reporter/src/monitor/dump_file.h"
#include "vamu-reporter/src/monitor/dump_file_name.h"
#include "vamu-reporter/src/monitor/kill_app.h"
#include "vamu-reporter/src/monitor/report.h"
#include "vamu-reporter/src/upload/minidump_upload.h"

namespace vamu {
namespace {
constexpr std::string_view kDisconnectReason = "app disconnected before the minidump completed";
constexpr std::string_view kStoppedReason = "the monitor was stopped before the minidump completed";

// Starts the unnamed thread of a shutdown deadline; one that cannot be started stops the
// process.
void start_shutdown_deadline(std::chrono::nanoseconds deadline, std::uint32_t pid,
                             std::shared_ptr<DumpGate> gate) {
  if (!start_detached_thread(
          {}, [deadline, pid, gate] { shutdown_deadline_kill(deadline, pid, gate); })) {
    fatal_stop("failed to spawn thread");
  }
}

// Removes the dump file of a failed dump when the writer left it empty.
void remove_if_empty(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) ::unlink(path.c_str());
}
}  // namespace

MonitorHandler::MonitorHandler(const MonitorConfig& config,
                               std::shared_ptr<std::atomic<bool>> connected_flag)
    : app_pid(config.app_pid),
      app_path(config.app_path),
      telemetry(config.telemetry),
      dsn(config.dsn),
      release(config.release),
      release_channel(config.release_channel),
      machine_id(config.machine_id),
      connected(std::move(connected_flag)) {}

std::optional<PendingPanic> take_pending_panic(MonitorHandler& handler) {
  auto slot = handler.pending_panic.lock();
  return std::exchange(*slot, std::nullopt);
}

AckCode dispatch_message(MonitorHandler& handler, std::uint32_t kind,
                         std::span<const std::uint8_t> body) {
  if (kind != static_cast<std::uint32_t>(MonitorMessageKind::Panic) &&
      kind != static_cast<std::uint32_t>(MonitorMessageKind::ShutdownTimeout)) {
    monitor_log("unsupported acknowledged message kind: " + std::to_string(kind));
    return AckCode::Unsupported;
  }
  auto metadata = parse_panic_metadata(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!metadata) {
    monitor_log("failed to deserialize panic metadata: " + metadata.error().joined());
    return AckCode::Rejected;
  }
  const bool is_shutdown_timeout =
      kind == static_cast<std::uint32_t>(MonitorMessageKind::ShutdownTimeout);
  PendingPanic record{std::move(*metadata), is_shutdown_timeout};
  bool claimed = false;
  {
    auto slot = handler.pending_panic.lock();
    claimed = slot->has_value();
    if (!claimed) *slot = record;
  }
  if (claimed) {
    monitor_log("rejected panic metadata: an earlier panic already claimed it");
    return AckCode::Rejected;
  }
  if (is_shutdown_timeout) {
    start_shutdown_deadline(handler.shutdown_deadline, handler.app_pid, handler.dump_gate);
  } else {
    show_collecting(handler, record);
  }
  return AckCode::Accepted;
}

void shutdown_deadline_kill(std::chrono::nanoseconds deadline, std::uint32_t pid,
                            std::shared_ptr<DumpGate> gate, std::chrono::nanoseconds grace) {
  std::this_thread::sleep_for(deadline);
  Status killed;
  const auto kill = [&](bool dump_under_way) {
    if (dump_under_way) {
      monitor_log("shutdown-timeout deadline: the dump in progress has not ended " +
                  std::to_string(std::chrono::ceil<std::chrono::seconds>(grace).count()) +
                  " s past the deadline; killing app (pid " + std::to_string(pid) + ") anyway");
    }
    killed = kill_app(pid);
  };
  if (gate) {
    gate->when_idle_within(grace, kill);
  } else {
    kill(false);
  }
  if (!killed) {
    monitor_log("shutdown-timeout deadline failed to kill app (pid " + std::to_string(pid) +
                "): " + killed.error().joined());
  }
}

Result<DumpFile> MonitorHandler::open_dump_file() {
  // Until on_dump_written, or a failure here, no deadline kills the application.
  dump_gate->begin();
  std::optional<PendingPanic> pending;
  {
    auto slot = pending_panic.lock();
    pending = *slot;
  }
  // A hung shutdown gets no window, so it has no collecting phase either. A panic whose own
  // collecting version could not be written is shown as the panic it is.
  if (!pending || !pending->is_shutdown_timeout) show_collecting(*this, pending);

  auto root = app_data_root();
  if (!root) {
    std::string message = "failed to resolve the crashes directory: " + root.error().joined();
    dump_gate->end();
    report_error_without_dump(*this, message);
    return fail(std::move(message));
  }
  const std::filesystem::path crashes = data_dir_path(*root, DataDirKind::Crashes);
  (void)create_dir_all(crashes);

  auto created = create_dump_file(
      crashes,
      dump_file_stem(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
  if (!created) {
    std::string message = created.error().joined();
    dump_gate->end();
    report_error_without_dump(*this, message);
    return fail(std::move(message));
  }
  {
    auto slot = current_dump_path.lock();
    *slot = created->path();
  }
  return std::move(*created);
}

LoopControl MonitorHandler::on_dump_written(tl::expected<DumpFile, CrashServerError> dump) {
  dump_gate->end();
  std::optional<PendingPanic> record = take_pending_panic(*this);
  if (!dump) {
    std::string reason = dump.error().text;
    monitor_log("minidump creation failed: " + reason);
    std::optional<std::filesystem::path> path;
    {
      auto slot = current_dump_path.lock();
      path = std::exchange(*slot, std::nullopt);
    }
    if (path) remove_if_empty(*path);
    report_without_dump(*this, std::move(record), std::move(reason));
    return LoopControl::Leave;
  }
  // Complete: its descriptor may be the one the report's files need under a low limit.
  dump->close();
  CrashContext context = build_crash_context(*this, record, CrashState::Ready,
                                             utf8::lossy(dump->path().native()), std::nullopt);
  if (context.mode == CrashMode::ShutdownTimeout) {
    if (context.telemetry_enabled) {
      if (auto event_id = upload_shutdown_timeout(context); event_id) {
        context.event_id = *event_id;
      } else {
        monitor_log("shutdown-timeout upload failed: " + event_id.error().joined());
      }
    }
    publish_report(*this, context);
    if (context.app_pid && is_killable_pid(*context.app_pid)) {
      if (auto killed = kill_app(*context.app_pid); !killed) {
        monitor_log("failed to terminate hung app (pid " + std::to_string(*context.app_pid) +
                    "): " + killed.error().joined());
      }
    }
  } else {
    publish_report(*this, context);
  }
  return LoopControl::Leave;
}

void MonitorHandler::on_user_message(std::uint32_t kind, std::vector<std::uint8_t> body) {
  if (kind == static_cast<std::uint32_t>(MonitorMessageKind::Panic)) {
    (void)dispatch_message(*this, kind, body);
  }
}

std::uint8_t MonitorHandler::on_acked_message(std::uint32_t kind, std::vector<std::uint8_t> body) {
  return static_cast<std::uint8_t>(dispatch_message(*this, kind, body));
}

std::vector<std::uint8_t> MonitorHandler::alloc_message_buffer() { return {}; }

LoopControl MonitorHandler::on_client_connected(std::size_t) {
  connected->exchange(true, std::memory_order_seq_cst);
  return LoopControl::Continue;
}

// Publishes the report as failed with `reason` unless it is finished or was never begun (no
// file, no record and no publication tried); logs the reason first. A version that an earlier
// publication could not write is published again as what it was (mode, texts, event id),
// with this outcome unless it already had its dump.
void fail_unfinished_report(MonitorHandler& handler, std::string_view reason) {
  std::optional<PendingPanic> record = take_pending_panic(handler);
  bool finished = false;
  bool begun = false;
  std::optional<CrashContext> unwritten;
  {
    auto state = handler.report_state.lock();
    finished = state->finished;
    begun = state->context_file.has_value() || state->publication_tried;
    unwritten = state->unwritten;
  }
  if (finished || (!begun && !record)) return;
  monitor_log(std::string(reason));
  if (!record && unwritten) {
    if (unwritten->state != CrashState::Ready) {
      unwritten->state = CrashState::Failed;
      unwritten->failure_reason = std::string(reason);
    }
    publish_report(handler, *unwritten);
    return;
  }
  report_without_dump(handler, std::move(record), std::string(reason));
}

LoopControl MonitorHandler::on_client_disconnected(std::size_t) {
  fail_unfinished_report(*this, kDisconnectReason);
  return LoopControl::Leave;
}

void finish_stopped_monitor(MonitorHandler& handler) {
  fail_unfinished_report(handler, kStoppedReason);
}

}  // namespace vamu
