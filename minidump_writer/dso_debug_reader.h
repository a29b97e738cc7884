// Reading the dynamic linker's debugger interface (r_debug and its list of loaded
// objects) through the executable's dynamic section, found from the auxiliary vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "minidump_writer/process_memory.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

// Looks up an entry of a raw auxiliary vector; 0 when it is absent.
std::uint64_t auxv_value(std::string_view auxv, std::uint64_t type);

// Reads r_debug, at most `max_entries` link-map entries and the executable's dynamic
// section. Returns an error saying why when the process has no such interface (for
// instance a static executable) or its memory cannot be read.
Result<DsoDebug> read_dso_debug(ProcessMemory& memory, std::string_view auxv,
                                std::size_t max_entries);

}  // namespace vamu
