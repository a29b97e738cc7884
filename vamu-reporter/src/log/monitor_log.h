// The two processes' loggers: each finds the log file crashes/monitor.log under the data
// root anew for every message and hands the message to append_log_line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vamu {

// The monitor's logger. Without a data root the message goes to standard error only, as
// "vamu-reporter monitor: <message> (monitor log unavailable: <error>)". Never fails.
void monitor_log(std::string_view message);

// The report window's logger. Without a data root the message goes to standard error only,
// as "vamu-reporter: <message>". Never fails.
void window_log(std::string_view message);

// Where window_log sends a line, found now and without printing anything, for a line that
// has to be written later where nothing can be looked up (a signal handler).
struct WindowLogTarget {
  std::optional<std::string> log_path;  // crashes/monitor.log; none without a data root
  std::string stderr_prefix;            // what window_log puts before the message
};
WindowLogTarget window_log_target();

}  // namespace vamu
