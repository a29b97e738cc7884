// The report record shared by the monitor, the window and the upload: one native crash,
// panic or shutdown timeout of the application, with the records it is built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vamu {

// What a report is about. JSON: "crash", "panic", "shutdown_timeout".
enum class CrashMode : std::uint8_t { Crash = 0, Panic = 1, ShutdownTimeout = 2 };

// How far the report has got. JSON: "collecting", "ready", "failed".
enum class CrashState : std::uint8_t { Collecting = 0, Ready = 1, Failed = 2 };

// The application's operation that was running.
struct OperationInfo {
  std::string command;
  std::optional<std::string> operation_id;
  std::optional<std::string> replay_id;

  bool operator==(const OperationInfo&) const = default;
};

// The panic or shutdown-timeout record the application sends as JSON; every field optional.
struct PanicMetadata {
  std::optional<std::string> message;
  std::optional<std::string> location;
  std::optional<std::string> backtrace;
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<OperationInfo> operation;

  bool operator==(const PanicMetadata&) const = default;
};

// One report. Fields in their declared (and JSON) order.
struct CrashContext {
  CrashMode mode = CrashMode::Crash;
  std::optional<std::string> message;
  std::optional<std::string> location;
  std::optional<std::string> backtrace;
  std::optional<std::string> event_id;
  std::optional<std::uint32_t> app_pid;
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<OperationInfo> operation;
  std::optional<std::string> release_channel;
  std::string machine_id;
  std::string app_path;
  std::string app_version;
  bool telemetry_enabled = false;
  std::optional<std::string> dump_path;
  std::string dsn;
  std::string timestamp;
  CrashState state = CrashState::Ready;
  std::optional<std::string> failure_reason;
  // When the record was built on the boot-relative clock (base/boot_clock.h), in nanoseconds:
  // what the window compares a process's start with, where `timestamp` moves with the wall
  // clock. Written last and only when present; a file from before it reads as absent.
  std::optional<std::uint64_t> since_boot_ns;

  bool operator==(const CrashContext&) const = default;
};

}  // namespace vamu
