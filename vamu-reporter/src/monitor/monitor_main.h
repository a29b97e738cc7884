// Monitor mode: serve the application's crash-dump socket until one report is done, the
// application goes away, or no client connects in time.
#pragma once

#include <functional>

#include "base/error.h"
#include "minidump_writer/dump_options.h"
#include "vamu-reporter/src/cli/monitor_config.h"

namespace vamu {

// What a test build of the monitor adds to the run; the shipped program passes none.
struct MonitorHooks {
  // Called by the dump writer at each step of a dump.
  std::function<void(DumpStep)> at_dump_step;
};

// Prepares the crashes directory (sweeping stale empty dumps), opens the crash-dump server
// on config.ipc and runs it on the calling thread until the loop ends. Fails when there is
// no data root, the socket cannot be opened, or the connect-deadline thread cannot be
// started; an error of the running server is logged and counts as success.
Status monitor_main(MonitorConfig config, MonitorHooks hooks = {});

}  // namespace vamu
