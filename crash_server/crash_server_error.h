// The crash-dump server's error: one of four kinds with the text that a failed creation or
// run reports, and that the handler receives when the minidump writer fails.
#pragma once

#include <cstdint>
#include <string>

namespace vamu {

// A malformed or unexpected message only drops its connection: no error value is made for it.
enum class CrashServerErrorKind : std::uint8_t { BadName, IoError, PeerPid, Writer };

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

  bool operator==(const CrashServerError&) const = default;
};

}  // namespace vamu
