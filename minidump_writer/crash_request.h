// The crash request body the application's crash handler sends: the crashing thread's
// signal context (ucontext_t of glibc on x86-64), its FXSAVE image, the signalfd_siginfo
// of the signal, and the pid and tid. Decoded here into plain values.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

#include "base/error.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

struct CrashRequest {
  pid_t pid = 0;
  pid_t tid = 0;
  CrashSignal signal;
  GeneralRegisters registers;  // ds, es and the segment bases are not in a signal context
  FxsaveArea fxsave{};
  // Where the FXSAVE image lay in the process (the context's fpregs pointer): in the signal
  // frame, on the stack the handler runs on. 0 when the context had none.
  std::uint64_t fxsave_address = 0;

  bool operator==(const CrashRequest&) const = default;
};

// Decodes a body; fails with a plain sentence when it is not exactly 1616 bytes.
Result<CrashRequest> parse_crash_request(std::span<const std::uint8_t> body);

}  // namespace vamu
