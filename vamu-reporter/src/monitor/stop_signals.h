// SIGTERM and SIGINT in monitor mode: instead of dying on the spot (leaving a report stuck in
// collecting and the socket file behind), the monitor stops its server loop and finishes.
#pragma once

#include <atomic>

namespace vamu {

// From now on SIGTERM and SIGINT set `stop` (the server's stop flag) and are remembered; an
// interrupted system call is restarted. `stop` must outlive the process's use of it. A started
// program gets both back as this process found them at start (ignored or at their default).
void install_stop_signals(std::atomic<bool>& stop);

// Whether SIGTERM or SIGINT arrived since install_stop_signals.
bool stop_signal_received();

}  // namespace vamu
