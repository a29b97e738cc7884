// Names of the minidump files in the crashes directory: the UTC second of the crash
// request, so that names sort by time, and the ".dmp" extension the stale-dump sweep
// looks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vamu {

// "YYYYMMDD-HHMMSS" of `when` in UTC, all fields zero-padded; "unknown" when the year does
// not fit four digits (before 0000 or after 9999).
std::string dump_file_stem(std::chrono::sys_seconds when);

// The file name of the `attempt`-th try for one stem: "STEM.dmp" first, then "STEM-2.dmp",
// "STEM-3.dmp" and so on when another dump of the same second already took the name.
std::string dump_file_name(std::string_view stem, std::uint32_t attempt);

// True when the part of `file_name` after its last dot (a leading dot does not count) is
// "dmp" in any letter case: x.dmp, x.DMP and x.Dmp, but not x.dmp.bak, dmp or .dmp.
bool is_dump_file_name(std::string_view file_name);

}  // namespace vamu
