// Fatal stops: the few conditions that end the process at once with status 101.
// The report names the thread, the source location of the check and the message.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace vamu {

inline constexpr int kFatalStatus = 101;

// The report of a stop: "thread '" + thread + "' panicked at " + file + ":" + line + ":" +
// column + ":\n" + message + "\n", the file named relative to the source tree.
std::string format_fatal_report(std::string_view thread, std::string_view message,
                                std::source_location where);

// Writes the report, naming the calling thread, to standard error, and ends the process with
// kFatalStatus without unwinding.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace vamu
