// The handler only stores into lock-free atomics, which is async-signal-safe.
#include "vamu-reporter/src/monitor/stop_signals.h"

#include <signal.h>

namespace vamu {
namespace {

// Installing publishes the caller's flag through g_stop and then registers one handler for both
// signals. The handler records the arrival in g_received, which stop_signal_received reads, and
// sets the caller's flag.
std::atomic<std::atomic<bool>*> g_stop{nullptr};
std::atomic<bool> g_received{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

void on_stop_signal(int) {
  g_received.store(true);
  if (std::atomic<bool>* stop = g_stop.load()) stop->store(true);
}

}  // namespace

void install_stop_signals(std::atomic<bool>& stop) {
  // Stored before the handler is registered, so the first signal already finds the flag.
  g_stop.store(&stop);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool stop_signal_received() { return g_received.load(); }

}  // namespace vamu
