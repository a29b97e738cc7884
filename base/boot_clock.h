// The boot-relative clock (CLOCK_BOOTTIME): time since boot, suspend included, which no step of
// the wall clock moves. The kernel notes each process's start on it, so a process's start and
// a moment noted by another process compare on it whatever the wall clock did in between.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace vamu {

// Nanoseconds since boot now; nothing when the clock cannot be read.
std::optional<std::uint64_t> boot_clock_now_ns();

// When process `pid` started, in nanoseconds since boot (its start in clock ticks from
// /proc/PID/stat, so rounded down to a tick); nothing when it is gone or cannot be read.
std::optional<std::uint64_t> process_start_boot_ns(pid_t pid);

}  // namespace vamu
