// Fatal stops: the few conditions that end the process at once with status 101.
// The report names the thread, the source location of the check and the message.
#pragma once

#include <source_location>
#include <string_view>

namespace vamu {

inline constexpr int kFatalStatus = 101;

[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace vamu
