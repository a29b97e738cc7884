// The options each mode needs, checked after parsing. A missing one is a fatal stop
// (status 101) naming it; only the first missing one, in a fixed order, is reported.
#pragma once

#include <filesystem>

#include "vamu-reporter/src/cli/cli.h"
#include "vamu-reporter/src/cli/monitor_config.h"

namespace vamu {

// The monitor's options. Stops the process when --ipc, --app-pid, --app-path, --telemetry,
// --dsn, --release or --machine-id (tested in that order) is absent.
MonitorConfig require_monitor_config(Cli cli);

// The --context path for window mode. Stops the process when --show, then --context, is absent.
std::filesystem::path require_window_context(Cli cli);

}  // namespace vamu
