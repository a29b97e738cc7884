// One reader of /proc/PID/stat for the dump writer, the window's process checks and the tests.
#include "base/proc_stat.h"

#include <algorithm>
#include <charconv>

#include "base/file_io.h"

namespace vamu {
namespace {

// A stat line is some hundred bytes; the command name is at most 64.
constexpr ReadLimits kStatLimits{4096, OverLimit::kTruncate};

// The whole field must be a number in T's range: "12a" and "" both fail. A failure may still leave
// `out` written (12 for "12a"), so callers drop the result.
template <class T>
bool parse_number(std::string_view s, T& out) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::optional<ProcStat> read_stat_file(const std::string& path) {
  auto text = read_file(path, kStatLimits);
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

}  // namespace

std::string proc_path(pid_t pid, std::string_view name) {
  std::string p = "/proc/" + std::to_string(pid) + "/";
  p += name;
  return p;
}

std::string task_path(pid_t pid, pid_t tid, std::string_view name) {
  std::string p = proc_path(pid, "task/");
  p += std::to_string(tid);
  p += '/';
  p += name;
  return p;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // The command name may itself hold blanks and parentheses, so only the last ')' ends it: in "7
  // (a) b) S 1" the first would make "b)" the state.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  ProcStat stat;
  // Fields after the name start at 3; each is separated by one or more blanks.
  for (int index = 3; index <= 28; ++index) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    // With no blank left, the field runs to the end of the text. A line that ends before field 28
    // fails as a whole, and anything after that field is ignored.
    const std::string_view field = rest.substr(0, rest.find_first_of(" \n"));
    rest.remove_prefix(field.size());
    if (index == 3) {
      if (field.size() != 1) return std::nullopt;
      stat.state = field[0];
    } else if (index == 4) {
      if (!parse_number(field, stat.ppid)) return std::nullopt;
    } else {
      // Fields not wanted stay unparsed, so a negative one, such as a terminal group of -1, cannot
      // fail the unsigned parse.
      std::uint64_t* const wanted = index == 14   ? &stat.user_ticks
                                    : index == 15 ? &stat.system_ticks
                                    : index == 22 ? &stat.start_ticks
                                    : index == 26 ? &stat.start_code
                                    : index == 28 ? &stat.start_stack
                                                  : nullptr;
      if (wanted != nullptr && !parse_number(field, *wanted)) return std::nullopt;
    }
  }
  return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) { return read_stat_file(proc_path(pid, "stat")); }

std::optional<ProcStat> read_task_stat(pid_t pid, pid_t tid) {
  return read_stat_file(task_path(pid, tid, "stat"));
}

std::optional<std::string> read_proc_status_field(pid_t pid, std::string_view name) {
  // The status file is some kilobytes; signal masks and the groups list are its longest lines.
  const auto text = read_file(proc_path(pid, "status"), {64 * 1024, OverLimit::kTruncate});
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // A last line without a newline ends at the end of the text; the cap on the next removal keeps
    // it from passing that end.
    const std::size_t eol = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(std::min(eol + 1, rest.size()));
    // The colon must follow the name at once, so "Vm" does not match "VmRSS:". The length test
    // comes first to keep the index inside the line.
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') {
      continue;
    }
    line.remove_prefix(name.size() + 1);
    const std::size_t value = line.find_first_not_of(" \t");
    // A field that is there without a value gives an empty string; nullopt means that the file
    // could not be read or has no such field.
    return std::string(value == std::string_view::npos ? std::string_view() : line.substr(value));
  }
  return std::nullopt;
}

bool thread_alive(pid_t pid, pid_t tid) {
  // A thread that has exited can keep its stat entry for a while, so a readable entry is not
  // enough and the state decides. No entry, or one that does not parse, counts as not alive.
  const auto stat = read_task_stat(pid, tid);
  return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x';
}

}  // namespace vamu
