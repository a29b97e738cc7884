// RFC 3339 formatting of the real-time clock, and parsing of stamps with any offset.
#include "crash_context/rfc3339.h"

#include <time.h>

#include <chrono>
#include <ctime>

namespace vamu {
namespace {

// Converts between seconds plus nanoseconds and RFC 3339 text. Writing goes through one function
// that fills a fixed buffer, with the string and clock versions wrapped around it. Parsing checks
// the fixed-position fields first, then walks the optional fraction and the offset with a cursor,
// and only then checks ranges and computes the instant.
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::size_t format_rfc3339_to(char (&out)[kRfc3339MaxSize], std::int64_t seconds,
                              std::uint32_t nanoseconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t kFirst = -62167219200;
  constexpr std::int64_t kLast = 253402300799;
  // Both parts are cleared, so the fallback is the plain epoch stamp without a fraction. The range
  // also keeps the year at four digits, which the buffer size relies on.
  if (seconds < kFirst || seconds > kLast || nanoseconds > 999'999'999) {
    seconds = 0;
    nanoseconds = 0;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t of_day = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow from the day. For -1
  // second, days is 0 and of_day is -1; they become day -1 and 86399, which is
  // 1969-12-31T23:59:59.
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  // Plain arithmetic, no locale or time-zone look-up.
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  std::size_t n = 0;
  // Writes exactly `width` digits from the right, padding with zeros: 5 at width 2 gives "05".
  const auto put = [&](std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    n += static_cast<std::size_t>(width);
  };
  const auto put_char = [&](char c) { out[n++] = c; };
  put(static_cast<std::uint32_t>(int(date.year())), 4);
  put_char('-');
  put(unsigned(date.month()), 2);
  put_char('-');
  put(unsigned(date.day()), 2);
  put_char('T');
  put(static_cast<std::uint32_t>(of_day / 3600), 2);
  put_char(':');
  put(static_cast<std::uint32_t>(of_day / 60 % 60), 2);
  put_char(':');
  put(static_cast<std::uint32_t>(of_day % 60), 2);
  // Nine padded digits are written first, then trailing zeros dropped: 120,000,000 becomes ".12".
  // As the value is not zero, at least one digit stays after the point.
  if (nanoseconds != 0) {
    put_char('.');
    put(nanoseconds, 9);
    while (out[n - 1] == '0') --n;
  }
  put_char('Z');
  return n;
}

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
  char buf[kRfc3339MaxSize];
  // The buffer has no terminating zero, so the returned length sets the end of the string.
  return std::string(buf, format_rfc3339_to(buf, seconds, nanoseconds));
}

std::string now_rfc3339() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return format_rfc3339(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test must precede the direct indexing. Twenty is the shortest form, 19 characters
  // of date and time plus "Z".
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    long long ns = 0;
    int scale = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are skipped, not rounded, so a longer fraction still parses.
      if (scale < 9) {
        ns = ns * 10 + (text[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (scale == 0) return std::nullopt;
    // Scales to nanoseconds: ".12" gives 12 with scale 2, and seven more factors of ten make
    // 120,000,000.
    for (; scale < 9; ++scale) ns *= 10;
    fraction = std::chrono::nanoseconds(ns);
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // Offsets must have the form +HH:MM or -HH:MM, six characters counting the sign.
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om)) {
      return std::nullopt;
    }
    offset_minutes = (text[pos] == '+' ? 1 : -1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset is refused. Second 60 is let through for leap seconds, and
  // timegm carries it into the next minute.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the process time zone; mktime would apply the local
  // one.
  const std::time_t seconds = ::timegm(&tm);
  // Local time minus its offset is UTC: 12:00 at +02:00 is 720 - 120 = 600 minutes, or 10:00Z.
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) -
                                               std::chrono::minutes(offset_minutes)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

}  // namespace vamu
