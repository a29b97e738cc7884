// The monitor's kill of a hung application: SIGKILL to the pid given on the command line,
// never to pid 0 (the whole process group) nor to a value that is no process id.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace vamu {

// True for the pids the monitor may signal: 1 to 2147483647.
bool is_killable_pid(std::uint32_t pid);

// Sends SIGKILL to `pid`. Succeeds without signalling for a pid that is not killable and
// when the process is already gone (ESRCH). Fails with the system error of kill otherwise,
// e.g. "Operation not permitted (os error 1)".
Status kill_app(std::uint32_t pid);

}  // namespace vamu
