// Signal masks as the kernel prints them in /proc/PID/status (bit N-1 for signal N), for the
// tests of what a started program gets. The C library keeps the signals from 32 up to SIGRTMIN
// for itself: no program can set them, and whoever starts the tests decides them (make starts
// its commands with them ignored), so comparisons leave them out.
#pragma once

#include <signal.h>

#include <vector>

namespace vamu::testing {

inline unsigned long long signal_mask_of(const std::vector<int>& signals) {
  unsigned long long mask = 0;
  for (const int sig : signals) mask |= 1ull << (sig - 1);
  return mask;
}

// `mask` without the C library's own signals.
inline unsigned long long settable_signals(unsigned long long mask) {
  for (int sig = 32; sig < SIGRTMIN; ++sig) mask &= ~(1ull << (sig - 1));
  return mask;
}

}  // namespace vamu::testing
