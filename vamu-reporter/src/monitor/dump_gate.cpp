/*
 * Flips the flag under the mutex that when_idle_within keeps locked while its action runs.
 */
#include "vamu-reporter/src/monitor/dump_gate.h"

namespace vamu {

void DumpGate::begin() {
  const std::lock_guard<std::mutex> lock(mutex_);
  dumping_ = true;
}

void DumpGate::end() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    dumping_ = false;
  }
  idle_.notify_all();
}

}  // namespace vamu
