#include "minidump_writer/image_identity.h"

#include <sys/stat.h>

#include <charconv>
#include <string>
#include <string_view>

#include "minidump_writer/proc_files.h"

namespace vamu::minidump {
namespace {

// Field `n` (1-based, as proc(5) numbers them) of a stat line; the command name in
// parentheses may hold spaces, so counting starts after its closing one (field 2).
std::string_view stat_field(std::string_view stat, int n) {
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string_view::npos || n < 3) return {};
  std::string_view rest = stat.substr(paren + 1);
  for (int field = 3;; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == n) return rest.substr(0, end);
    rest.remove_prefix(end);
  }
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<ImageIdentity> read_image_identity(pid_t pid, pid_t tid) {
  const std::string task = "task/" + std::to_string(tid) + "/";
  struct stat exe {};
  if (::stat(proc_path(pid, task + "exe").c_str(), &exe) != 0) return std::nullopt;
  auto stat = read_proc_file(proc_path(pid, task + "stat"), 4096);
  if (!stat) return std::nullopt;
  ImageIdentity id;
  id.exe_device = exe.st_dev;
  id.exe_inode = exe.st_ino;
  if (!parse_u64(stat_field(*stat, 26), id.start_code) ||
      !parse_u64(stat_field(*stat, 28), id.start_stack)) {
    return std::nullopt;
  }
  return id;
}

}  // namespace vamu::minidump
