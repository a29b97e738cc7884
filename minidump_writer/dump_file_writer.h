// Lays out a whole dump of a snapshot (header, stream directory, every stream in its
// fixed order) and writes it to a file descriptor as it goes.
#pragma once

#include "base/error.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

// Writes the dump of `snapshot` to `fd` from its current position as it is laid out, the
// header last, in place; `fd` must be a file with positions, not open for appending. A stream
// whose content is missing keeps type 0 and its reason goes into the soft-errors stream.
// Returns an error when the thread list cannot be written or the file cannot be written.
Status write_dump_file(int fd, const ProcessSnapshot& snapshot);

}  // namespace vamu
