// Texts of the crash-dump server's errors.
#include "crash_server/crash_server_error.h"

#include "base/error.h"

namespace vamu {

CrashServerError CrashServerError::bad_name() {
  return {CrashServerErrorKind::BadName, "the socket name is invalid"};
}

// An int selects this overload and a string the one below; both give IoError. The number is passed
// by value, so a caller must save errno before cleanup calls that may change it.
CrashServerError CrashServerError::io(int errnum) {
  return {CrashServerErrorKind::IoError, os_error_text(errnum)};
}

CrashServerError CrashServerError::io(std::string fixed_text) {
  return {CrashServerErrorKind::IoError, std::move(fixed_text)};
}

CrashServerError CrashServerError::peer_pid() {
  return {CrashServerErrorKind::PeerPid,
          "client process requesting crash dump has an unknown or invalid pid"};
}

CrashServerError CrashServerError::writer(std::string writer_text) {
  return {CrashServerErrorKind::Writer, std::move(writer_text)};
}

}  // namespace vamu
