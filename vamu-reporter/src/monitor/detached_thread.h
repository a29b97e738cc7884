// The monitor's background threads (the connect deadline, a shutdown deadline): started
// detached, never joined, ended with the process when the monitor exits first.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace vamu {

// Runs `body` on a new detached thread, named `name` when not empty (cut to the 15 bytes a
// Linux thread name holds). Fails with the system error of pthread_create, e.g. "Resource
// temporarily unavailable (os error 11)".
Status start_detached_thread(std::string_view name, std::function<void()> body);

}  // namespace vamu
