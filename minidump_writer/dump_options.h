// What a caller can hand the writer besides the request: machine facts read ahead of time,
// the image the process ran when its request arrived, where to put the stop's times, and a
// probe called at the steps of the dump.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "minidump_writer/image_identity.h"
#include "minidump_writer/system_details.h"

namespace vamu {

// When the process was frozen: its first thread seen stopped, and every thread let go.
struct DumpTimings {
  std::chrono::steady_clock::time_point first_stopped;
  std::chrono::steady_clock::time_point released;
};

// The steps of a dump at which the probe is called, in their order.
enum class DumpStep {
  Started,             // nothing read or stopped yet
  CrashingThreadHeld,  // the crashing thread stopped, the others not yet
  ThreadsListed,       // the others listed, none stopped: a test can end one before its stop
  ThreadsHeld,         // every thread stopped, nothing of them read
  CrashingThreadRead,  // every thread's registers and the crashing one's stack read, no other stack
  ThreadsRead,         // every thread read; modules and files not yet
};

// The step's name as tests give it ("started", "crashing-thread-held", ...); nothing for a
// name that is no step.
std::optional<DumpStep> dump_step_named(std::string_view name);

struct DumpOptions {
  // Read before the request arrived; without them the writer reads them itself once the
  // process runs again.
  const MachineFacts* machine = nullptr;
  // The image when the request arrived; the writer fails when the stopped process runs
  // another. Without it the writer compares with what it sees when it is called.
  std::optional<ImageIdentity> image_at_request;
  // Filled when the process was stopped.
  DumpTimings* timings = nullptr;
  // Called on the writer's thread as each step is reached: a test's way to act on the
  // process (kill it, let it run another program) at a chosen point of its dump.
  std::function<void(DumpStep)> at_step;
};

}  // namespace vamu
