// Test support: the processes a monitor starts and does not wait for (its report windows)
// are adopted by the test process, so the test can count them, see how they ended, and
// make sure none is left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <vector>

namespace vamu::testing {

// Makes the calling process the reaper of its orphaned descendants. Returns false on failure.
bool adopt_orphans();

// Reaps every child of this process that is not in `managed`, waiting up to `timeout` for
// them to end; those still running then are killed (and counted in `killed`). Returns the
// wait statuses of the ones that ended on their own.
struct AdoptedOutcome {
  std::vector<int> statuses;
  int killed = 0;
};
AdoptedOutcome reap_adopted(const std::set<pid_t>& managed, std::chrono::milliseconds timeout);

}  // namespace vamu::testing
