// Internals shared by the client's files: the crash handler's socket slot, and system error
// texts built here because this library links nothing that could be instrumented (it goes
// into programs that must crash for real).
#pragma once

#include <cstring>
#include <string>

#include "base/error.h"

namespace vamu::detail {

// Stops the crash handler from using `fd` if it is the one installed.
void forget_crash_socket(int fd);

// "<what>: <system message> (os error N)" as an error chain.
inline Error system_error(int errnum, std::string what) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")")
      .context(std::move(what));
}

}  // namespace vamu::detail
