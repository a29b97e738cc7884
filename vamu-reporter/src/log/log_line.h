// One log message to the two places every reporter message goes: a line on standard error
// and a time-stamped line appended to a log file.
#pragma once

#include <string>
#include <string_view>

namespace vamu {

// Writes "vamu-reporter monitor: <message>" to standard error, then appends
// "[<RFC 3339 time>] <message>" to `log_path` (created with mode 0666 less the umask).
// Never fails: a file that cannot be opened or written loses only its line.
void append_log_line(const std::string& log_path, std::string_view message);

}  // namespace vamu
