// Writes a minidump of a crashed process: stops it with ptrace, reads its threads,
// memory, modules and /proc files, and writes a standard minidump with the Linux
// extension streams. The crashing thread's registers and signal come from the crash
// request the process sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

#include "base/error.h"
#include "minidump_writer/dump_options.h"

namespace vamu {

// Dumps process `pid`, whose thread `tid` crashed as `crash_request_body` (the 1616-byte
// crash request body) describes, into `fd` at its current position; `fd` stays open.
// The process's threads are always let go again. Returns an error whose text is one
// plain sentence when the request is malformed, `tid` is not a thread of `pid`, the
// process cannot be stopped, exits (is killed) before or while it is dumped, runs another
// program (exec) since its request, or the file cannot be written.
Status write_minidump(int fd, pid_t pid, pid_t tid,
                      std::span<const std::uint8_t> crash_request_body,
                      const DumpOptions& options = {});

}  // namespace vamu
