// The checks run before any mode starts, so a stop here leaves no file and no log line.
#include "vamu-reporter/src/cli/required_options.h"

#include "base/fatal.h"

namespace vamu {

// Takes the record by value so that its strings can be moved out. The dereferences at the end rely
// on fatal_stop not returning.
MonitorConfig require_monitor_config(Cli cli) {
  if (!cli.ipc) fatal_stop("--ipc is required in monitor mode");
  // Tests presence, not the number: a pid of 0 passes, as does a telemetry value of false below.
  if (!cli.app_pid) fatal_stop("--app-pid is required in monitor mode");
  if (!cli.app_path) fatal_stop("--app-path is required in monitor mode");
  if (!cli.telemetry) fatal_stop("--telemetry is required in monitor mode");
  if (!cli.dsn) fatal_stop("--dsn is required in monitor mode");
  if (!cli.release) fatal_stop("--release is required in monitor mode");
  if (!cli.machine_id) fatal_stop("--machine-id is required in monitor mode");
  // The values are matched to MonitorConfig's fields by position. Neighbours such as dsn and
  // release have the same type, so swapping them would still compile.
  return MonitorConfig{std::move(*cli.ipc),
                       *cli.app_pid,
                       std::move(*cli.app_path),
                       *cli.telemetry,
                       std::move(*cli.dsn),
                       std::move(*cli.release),
                       std::move(cli.release_channel),
                       std::move(*cli.machine_id)};
}

std::filesystem::path require_window_context(Cli cli) {
  // Only the presence of --show matters here; its value is not passed on.
  if (!cli.show) fatal_stop("--show is required in UI mode");
  if (!cli.context) fatal_stop("--context is required in UI mode");
  return std::move(*cli.context);
}

}  // namespace vamu
