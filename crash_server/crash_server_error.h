// The crash-dump server's error: one of five kinds with the text that a failed creation or
// run reports, and that the handler receives when the minidump writer fails.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vamu {

// `Protocol` names the errors that only drop a connection (a malformed or unexpected
// message); they never leave the server, so no result carries that kind.
enum class CrashServerErrorKind : std::uint8_t { BadName, IoError, PeerPid, Writer, Protocol };

struct CrashServerError {
  CrashServerErrorKind kind = CrashServerErrorKind::IoError;
  std::string text;

  // "the socket name is invalid"
  static CrashServerError bad_name();
  // The system's text for `errnum`, then " (os error N)".
  static CrashServerError io(int errnum);
  // The server's own input/output errors, with fixed texts.
  static CrashServerError io(std::string fixed_text);
  // "client process requesting crash dump has an unknown or invalid pid"
  static CrashServerError peer_pid();
  // The minidump writer's error text.
  static CrashServerError writer(std::string writer_text);

  Error to_error() const { return Error(text); }
  bool operator==(const CrashServerError&) const = default;
};

}  // namespace vamu
