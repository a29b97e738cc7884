// RFC 3339 UTC time stamps as every record and log line carries them.
#pragma once

#include <cstdint>
#include <string>

namespace vamu {

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" for a time given as seconds since 1970-01-01 UTC (negative
// before) and nanoseconds 0..999999999. The fraction is the nine nanosecond digits without
// trailing zeros, left out at a whole second. A year outside 0000..9999 gives
// "1970-01-01T00:00:00Z".
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

// The real-time clock as format_rfc3339 writes it. Never fails; safe on any thread.
std::string now_rfc3339();

}  // namespace vamu
