// The thread holds its own references to the flags, so it may outlive monitor_main.
#include "vamu-reporter/src/monitor/connect_deadline.h"

#include <thread>

#include "vamu-reporter/src/monitor/detached_thread.h"

namespace vamu {

// Sleeps once and then reads one flag once, on a detached thread, so a client that connects after
// that read does not undo a shutdown already set.
void connect_deadline(const std::shared_ptr<std::atomic<bool>>& connected,
                      const std::shared_ptr<std::atomic<bool>>& shutdown,
                      std::chrono::nanoseconds deadline) {
  std::this_thread::sleep_for(deadline);
  if (!connected->load()) shutdown->exchange(true, std::memory_order_seq_cst);
}

Status start_connect_deadline(std::shared_ptr<std::atomic<bool>> connected,
                              std::shared_ptr<std::atomic<bool>> shutdown) {
  // The name has 18 characters, so the thread shows up as "CrashServerTime", its first 15.
  return start_detached_thread("CrashServerTimeout",
                               [connected = std::move(connected), shutdown = std::move(shutdown)] {
                                 // No deadline is passed, so the default of 10 seconds applies.
                                 connect_deadline(connected, shutdown);
                               });
}

}  // namespace vamu
