// The facts about this machine that a dump carries (kernel, processor, /proc/cpuinfo, the
// distribution's release file). They are no part of the dumped process's state, so they are
// read before a crash request arrives, or after the process's threads are let go.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

// Reads uname, the processor count and cpuid; fields that cannot be read stay empty.
SystemDetails read_system_details();

struct MachineFacts {
  SystemDetails system;
  Result<std::string> cpuinfo = std::string();      // /proc/cpuinfo, or why not
  Result<std::string> lsb_release = std::string();  // /etc/lsb-release, else /etc/os-release
};

// Reads all of them, each file at most `max_file_bytes`; a file that cannot be read is
// recorded as its error.
MachineFacts read_machine_facts(std::size_t max_file_bytes = 8 * 1024 * 1024);

}  // namespace vamu
