// RFC 3339 UTC time stamps as every record and log line carries them, and the instant a
// stamp stands for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vamu {

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" for a time given as seconds since 1970-01-01 UTC (negative
// before) and nanoseconds 0..999999999. The fraction is the nine nanosecond digits without
// trailing zeros, left out at a whole second. A year outside 0000..9999 gives
// "1970-01-01T00:00:00Z".
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

// The longest stamp format_rfc3339 writes, "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ".
inline constexpr std::size_t kRfc3339MaxSize = 30;

// format_rfc3339 into `out`, returning the length written. Allocates nothing and calls no
// library function, so a signal handler may use it.
std::size_t format_rfc3339_to(char (&out)[kRfc3339MaxSize], std::int64_t seconds,
                              std::uint32_t nanoseconds);

// The real-time clock as format_rfc3339 writes it. Never fails; safe on any thread.
std::string now_rfc3339();

// The instant of an RFC 3339 time stamp ("2024-05-01T10:00:00.12Z", offsets allowed);
// nothing when it does not parse.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace vamu
