// The kernel release and the processor of this machine, for the system-info stream.
#pragma once

#include "minidump_writer/process_snapshot.h"

namespace vamu::minidump {

// Reads uname, the processor count and cpuid; fields that cannot be read stay empty.
SystemDetails read_system_details();

}  // namespace vamu::minidump
