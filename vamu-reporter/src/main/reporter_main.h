// The body of vamu-reporter's entry point, shared by the shipped program and the test build
// of the monitor (testing/), which differ only in the hooks they give monitor mode.
#pragma once

#include "vamu-reporter/src/monitor/monitor_main.h"

namespace vamu {

// Chooses the UI locale, reads the command line and runs monitor mode (--monitor, with
// `hooks`) or window mode (--show, --context). Returns the process's exit status; a mode's
// error gives 1 after its report on standard error. Window mode leaves the process itself.
int reporter_main(int argc, char** argv, MonitorHooks hooks);

}  // namespace vamu
