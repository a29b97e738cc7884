// The /proc files of one process or thread: their paths, and the fields of its stat line
// that the program needs. The command name in that line may hold spaces and parentheses,
// so the fields after it are found from the last ')'.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vamu {

// "/proc/PID/" followed by `name`.
std::string proc_path(pid_t pid, std::string_view name);

// "/proc/PID/task/TID/" followed by `name`: the files of a process that need its memory
// (maps, mem, auxv, ...) answer through any of its live threads, also once its main thread
// has ended.
std::string task_path(pid_t pid, pid_t tid, std::string_view name);

// The fields of a stat line that we use.
struct ProcStat {
  char state = 0;                  // field 3: R, S, D, Z, X, ...
  pid_t ppid = 0;                  // field 4
  std::uint64_t user_ticks = 0;    // field 14: CPU time in user mode, in clock ticks
  std::uint64_t system_ticks = 0;  // field 15: CPU time in the kernel, in clock ticks
  std::uint64_t start_ticks = 0;   // field 22: start after boot, in clock ticks
  std::uint64_t start_code = 0;    // field 26: where the program text begins
  std::uint64_t start_stack = 0;   // field 28: the bottom of the main thread's stack
  bool operator==(const ProcStat&) const = default;
};

// Parses the text of a stat file. Nothing when it has no ')' or fewer than 28 fields, or
// when the fields used are not numbers.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Reads and parses /proc/PID/stat; nothing when the process is gone or the file does not parse.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// The same for thread `tid` of `pid` (/proc/PID/task/TID/stat).
std::optional<ProcStat> read_task_stat(pid_t pid, pid_t tid);

// The value of the field `name` ("Uid", "VmHWM", "SigBlk", ...) of /proc/PID/status, after
// its colon and white space. Nothing when the process is gone or has no such field. The
// kernel escapes control characters in the command name, so no name forges a field.
std::optional<std::string> read_proc_status_field(pid_t pid, std::string_view name);

// Whether thread `tid` of `pid` exists and has not exited (a zombie thread has).
bool thread_alive(pid_t pid, pid_t tid);

}  // namespace vamu
