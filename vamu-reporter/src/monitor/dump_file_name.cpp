// Civil-time formatting without the C library's time zone machinery (the monitor logs from
// two threads) and the extension rule of the stale-dump sweep.
#include "vamu-reporter/src/monitor/dump_file_name.h"

#include <cstdio>

namespace vamu {

// Builds dump names from a UTC time and a try number, and recognises them again by extension
// alone, so the sweep's test also accepts names that were not built here.
std::string dump_file_stem(std::chrono::sys_seconds when) {
  using namespace std::chrono;
  const sys_seconds secs = when;
  // floor rounds down before 1970 too: second -1 falls on day -1, leaving 23:59:59 rather than a
  // negative time.
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{secs - day};
  const int y = static_cast<int>(date.year());
  // Keeps the year to four digits, so the text is 15 characters and fits the buffer.
  if (y < 0 || y > 9999) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02ld%02ld%02ld", y,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

std::string dump_file_name(std::string_view stem, std::uint32_t attempt) {
  std::string name(stem);
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return name + ".dmp";
}

bool is_dump_file_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // Position 0 is a leading dot, as in ".dmp", which has no stem.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = file_name.substr(dot + 1);
  if (ext.size() != 3) return false;
  constexpr std::string_view want = "dmp";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = ext[i];
    // Folds ASCII letters by hand, so the locale has no say.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace vamu
