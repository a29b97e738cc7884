// RFC 3339 formatting of the real-time clock.
#include "crash_context/rfc3339.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace vamu {

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t kFirst = -62167219200;
  constexpr std::int64_t kLast = 253402300799;
  if (seconds < kFirst || seconds > kLast || nanoseconds > 999'999'999) {
    return "1970-01-01T00:00:00Z";
  }
  std::int64_t days = seconds / 86400;
  std::int64_t of_day = seconds % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                        unsigned(date.month()), unsigned(date.day()), int(of_day / 3600),
                        int(of_day / 60 % 60), int(of_day % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanoseconds != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09u", nanoseconds);
    std::string fraction(buf, static_cast<std::size_t>(n));
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

}  // namespace vamu
