// Reading the /proc files of a process: bounded whole-file reads, the task list, the
// memory map and the open file descriptors. Their paths and the stat line are base's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/proc_stat.h"
#include "minidump_writer/process_memory.h"
#include "minidump_writer/process_snapshot.h"

namespace vamu {

// Reads at most `max_bytes` of a file (the rest is cut off) through base's whole-file
// reader. Returns an error naming the file when it cannot be opened or read.
Result<std::string> read_proc_file(const std::string& path, std::size_t max_bytes);

// The thread ids of a process, ascending. Returns an error when its task directory
// cannot be listed (for instance because the process is gone).
Result<std::vector<pid_t>> list_tasks(pid_t pid);

// Parses the text of /proc/PID/maps; lines that do not parse are skipped.
std::vector<Mapping> parse_maps(std::string_view text);

// The open descriptors of a process (as seen by its thread `tid`) and their link targets,
// at most `max` of them. Returns an error when the fd directory cannot be listed.
Result<std::vector<OpenFile>> list_open_files(pid_t pid, pid_t tid, std::size_t max);

// The regions whose missing pages the process provides itself, as /proc/PID/task/TID/smaps
// marks them (VmFlags "um", "uw" or "ui": registered with userfaultfd), in address order.
// Returns an error when the file cannot be read.
Result<std::vector<AddressRange>> read_self_served_regions(pid_t pid, pid_t tid);

// The same from the text of an smaps file.
std::vector<AddressRange> parse_self_served_regions(std::string_view smaps);

// Whether /proc describes the pid namespace this process lives in: it names this process by
// the id getpid() gives. Returns an error saying otherwise (a process started in a pid
// namespace of its own without a /proc of its own), for /proc/PID would be another process.
Status check_proc_pid_namespace();

}  // namespace vamu
