// What monitor mode receives from the command line: every option it needs, checked
// present by the entry point and moved into the monitor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vamu {

struct MonitorConfig {
  std::string ipc;                             // path of the crash-dump socket to serve
  std::uint32_t app_pid = 0;                   // process id of the application
  std::filesystem::path app_path;              // the application's executable, for restarts
  bool telemetry = false;                      // counts only when the settings give no answer
  std::string dsn;                             // crash-service DSN
  std::string release;                         // the application's release version
  std::optional<std::string> release_channel;  // release channel of the application build
  std::string machine_id;                      // stable machine identifier

  bool operator==(const MonitorConfig&) const = default;
};

}  // namespace vamu
