// The two processes' loggers: each finds the log file crashes/monitor.log under the data
// root anew for every message and hands the message to append_log_line.
#pragma once

#include <string_view>

namespace vamu {

// The monitor's logger. Without a data root the message goes to standard error only, as
// "vamu-reporter monitor: <message> (monitor log unavailable: <error>)". Never fails.
void monitor_log(std::string_view message);

// The report window's logger. Without a data root the message goes to standard error only,
// as "vamu-reporter: <message>". Never fails.
void window_log(std::string_view message);

}  // namespace vamu
