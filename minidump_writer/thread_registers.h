// Reading a stopped thread's registers with ptrace.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/error.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

struct ThreadRegisters {
  GeneralRegisters general;
  FxsaveArea fxsave{};
};

// Reads the general and floating-point registers of a thread in a ptrace stop. Returns
// nothing when the thread has exited meanwhile, an error naming the thread otherwise.
Result<std::optional<ThreadRegisters>> read_thread_registers(pid_t tid);

}  // namespace vamu
