// The monitor's connect deadline: a monitor that no application connects to in time
// stops serving and exits.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "base/error.h"

namespace vamu {

// How long the monitor waits for its first client.
inline constexpr std::chrono::seconds kConnectDeadline{10};

// The body of the thread "CrashServerTimeout": sleeps `deadline`, then sets `shutdown`
// unless `connected` has been set.
void connect_deadline(const std::shared_ptr<std::atomic<bool>>& connected,
                      const std::shared_ptr<std::atomic<bool>>& shutdown,
                      std::chrono::nanoseconds deadline = kConnectDeadline);

// Starts connect_deadline on the detached thread "CrashServerTimeout", which shares the two
// flags. Fails with the system error of starting the thread.
Status start_connect_deadline(std::shared_ptr<std::atomic<bool>> connected,
                              std::shared_ptr<std::atomic<bool>> shutdown);

}  // namespace vamu
