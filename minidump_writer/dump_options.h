// What a caller can hand the writer besides the request: machine facts read ahead of time,
// the image the process ran when its request arrived, and where to put the stop's times.
#pragma once

#include <chrono>
#include <optional>

#include "minidump_writer/image_identity.h"
#include "minidump_writer/system_details.h"

namespace vamu {

// When the process was frozen: its first thread seen stopped, and every thread let go.
struct DumpTimings {
  std::chrono::steady_clock::time_point first_stopped;
  std::chrono::steady_clock::time_point released;
};

struct DumpOptions {
  // Read before the request arrived; without them the writer reads them itself once the
  // process runs again.
  const MachineFacts* machine = nullptr;
  // The image when the request arrived; the writer fails when the stopped process runs
  // another. Without it the writer compares with what it sees when it is called.
  std::optional<ImageIdentity> image_at_request;
  // Filled when the process was stopped.
  DumpTimings* timings = nullptr;
};

}  // namespace vamu
