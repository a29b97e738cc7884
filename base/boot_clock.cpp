/*
 * Reads the boot clock and converts a process's start ticks to nanoseconds on that clock.
 */
#include "base/boot_clock.h"

#include <time.h>
#include <unistd.h>

#include "base/proc_stat.h"

namespace vamu {

std::optional<std::uint64_t> boot_clock_now_ns() {
  timespec now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::optional<std::uint64_t> process_start_boot_ns(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!stat || ticks_per_second <= 0) return std::nullopt;
  const auto per_second = static_cast<std::uint64_t>(ticks_per_second);
  // Whole seconds and leftover ticks are scaled apart, which keeps the products small. At 100
  // ticks per second, 12345 ticks give 123 s plus 45 * 10^9 / 100 = 450000000 ns.
  return stat->start_ticks / per_second * 1'000'000'000u +
         stat->start_ticks % per_second * 1'000'000'000u / per_second;
}

}  // namespace vamu
