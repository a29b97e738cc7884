// Test helper: a child of a test that starts as the reporter does, from a lowered soft
// descriptor limit, so that what the programs it starts get back can be told from what the
// reporter changed for itself.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include "base/process_setup.h"

namespace vamu::testing {

// The soft descriptor limit such a child finds at start.
inline constexpr rlim_t kStartedSoftLimit = 200;

// In a child of the test: lowers the soft descriptor limit to kStartedSoftLimit, notes the
// signals as they are now, then ignores hang-ups and broken pipes and raises the limit as the
// reporter does at start. Returns the hard limit; ends the child with status 3 when the limit
// cannot be lowered.
inline rlim_t start_as_reporter() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= kStartedSoftLimit) ::_exit(3);
  limit.rlim_cur = kStartedSoftLimit;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
  note_started_state();
  ignore_hangup_and_broken_pipe();
  raise_descriptor_limit();
  return limit.rlim_max;
}

}  // namespace vamu::testing
