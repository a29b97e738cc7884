/*
 * Turns /proc text and directories into sorted ids, mappings, descriptors and address ranges. The
 * line parsers take a line apart with next_field and convert numbers with parse_decimal or
 * parse_hex, which accept a field only as a whole, so a malformed maps line or a directory entry
 * such as ".." is passed over rather than reported. Both smaps readers share scan_smaps_lines: one
 * hands it a whole text, the other pieces cut at line ends, with the range of the last header kept
 * between calls.
 */
#include "minidump_writer/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>
#include <utility>

#include "base/file_io.h"

namespace vamu {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Parses a non-negative decimal number that makes up the whole of `s`.
bool parse_decimal(std::string_view s, long long& out) {
  if (s.empty()) return false;
  // from_chars accepts a leading minus and stops at the first other character, so "-5" is caught
  // by the sign test and "12a" by the end test. Values too large for long long come back as an
  // error code.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

// Takes bare digits as maps prints them: with "0x10" the parse stops at the x and fails. A value
// over 64 bits fails too.
bool parse_hex(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits off the next space-separated field of `line`.
std::string_view next_field(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  // With no further space, find gives npos and the minimum makes the field run to the end of the
  // line. An empty result therefore means that the line has no fields left.
  const std::size_t end = std::min(line.find(' '), line.size());
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

// Feeds the complete lines of an smaps text to `found` the ranges marked as served by the
// process. `current` carries the range of the last mapping header across calls.
void scan_smaps_lines(std::string_view text, AddressRange& current,
                      std::vector<AddressRange>& found) {
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    // Steps over the newline as well, except after a last line that has none.
    text.remove_prefix(std::min(eol + 1, text.size()));
    if (line.starts_with("VmFlags:")) {
      line.remove_prefix(8);
      for (std::string_view flag = next_field(line); !flag.empty(); flag = next_field(line)) {
        if (flag == "um" || flag == "uw" || flag == "ui") {
          // The flags come after the header of their mapping, so `current` is the range they
          // describe. One matching flag is enough; going on after "um" to "uw" would report the
          // same range twice.
          if (current.end > current.start) found.push_back(current);
          break;
        }
      }
      continue;
    }
    // A mapping's header line starts with its range; field lines start with a name and ':'.
    const std::string_view range = next_field(line);
    // A field line such as "Size:" has no dash and leaves `current` alone. Parsing into `r` first
    // keeps a half-parsed range out of `current`.
    const std::size_t dash = range.find('-');
    AddressRange r;
    if (dash != std::string_view::npos && parse_hex(range.substr(0, dash), r.start) &&
        parse_hex(range.substr(dash + 1), r.end)) {
      current = r;
    }
  }
}

}  // namespace

Result<std::string> read_proc_file(const std::string& path, std::size_t max_bytes) {
  auto data = read_file(path, ReadLimits{max_bytes, OverLimit::kTruncate});
  if (!data) return fail("cannot read " + path + ": " + data.error().text);
  return std::move(*data);
}

Result<std::vector<pid_t>> list_tasks(pid_t pid) {
  const std::string path = proc_path(pid, "task");
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return fail("cannot list " + path + ": " + os_error_text(errno));
  std::vector<pid_t> tids;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // has to be cleared before the loop.
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    long long tid;
    if (parse_decimal(e->d_name, tid) && tid > 0 && tid <= INT_MAX) {
      tids.push_back(static_cast<pid_t>(tid));
    }
  }
  if (errno != 0) return fail("cannot list " + path + ": " + os_error_text(errno));
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::vector<Mapping> parse_maps(std::string_view text) {
  std::vector<Mapping> out;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));

    // start-end perms offset dev inode [path]
    const std::string_view range = next_field(line);
    const std::string_view perms = next_field(line);
    const std::string_view offset = next_field(line);
    const std::string_view device = next_field(line);
    const std::string_view inode = next_field(line);
    const std::size_t dash = range.find('-');
    Mapping m;
    // The dash test comes first so that the substr calls get a real position, and the size test
    // covers perms[0] to perms[3] below. For "00400000-00452000 r-xp 00001000 08:02 173521 /bin/x"
    // the result is start 0x400000, end 0x452000, offset 0x1000 and inode 173521.
    if (dash == std::string_view::npos || perms.size() < 4 ||
        !parse_hex(range.substr(0, dash), m.start) || !parse_hex(range.substr(dash + 1), m.end) ||
        !parse_hex(offset, m.offset) || device.empty()) {
      continue;
    }
    long long ino;
    if (!parse_decimal(inode, ino)) continue;
    m.inode = static_cast<std::uint64_t>(ino);
    m.readable = perms[0] == 'r';
    m.writable = perms[1] == 'w';
    m.executable = perms[2] == 'x';
    m.shared = perms[3] == 's';
    m.device = std::string(device);
    // The path is the whole rest of the line, not one field, because it may contain spaces, as in
    // "/tmp/a b (deleted)". A line that ends after the inode sets no path.
    const std::size_t path_start = line.find_first_not_of(' ');
    if (path_start != std::string_view::npos) m.path = std::string(line.substr(path_start));
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<OpenFile>> list_open_files(pid_t pid, pid_t tid, std::size_t max) {
  const std::string path = task_path(pid, tid, "fd");
  UniqueDir dir(::opendir(path.c_str()));
  if (!dir) return fail("cannot list " + path + ": " + os_error_text(errno));
  std::vector<OpenFile> files;
  while (dirent* e = ::readdir(dir.get())) {
    long long fd;
    if (!parse_decimal(e->d_name, fd) || fd > INT_MAX) continue;
    // The bound counts stored descriptors in directory order, before the sort; entries that were
    // skipped do not use it up.
    if (files.size() >= max) break;
    char target[PATH_MAX];
    // readlinkat adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlinkat(::dirfd(dir.get()), e->d_name, target, sizeof target);
    // A descriptor closed meanwhile has simply gone.
    if (n < 0) continue;
    files.push_back(
        OpenFile{static_cast<int>(fd), std::string(target, static_cast<std::size_t>(n))});
  }
  std::sort(files.begin(), files.end(),
            [](const OpenFile& a, const OpenFile& b) { return a.fd < b.fd; });
  return files;
}

std::vector<AddressRange> parse_self_served_regions(std::string_view smaps) {
  AddressRange current;
  std::vector<AddressRange> found;
  scan_smaps_lines(smaps, current, found);
  return found;
}

Result<std::vector<AddressRange>> read_self_served_regions(pid_t pid, pid_t tid) {
  // Read in pieces: the file of a process with many mappings is far larger than its maps.
  const std::string path = task_path(pid, tid, "smaps");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("cannot read " + path + ": " + os_error_text(errno));
  AddressRange current;
  std::vector<AddressRange> found;
  std::string pending;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return fail("cannot read " + path + ": " + os_error_text(errno));
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // Only complete lines are scanned. If a read ends in "VmFl", those bytes stay in `pending`
    // until the next read brings "ags: rd um" and its newline; scanned early, the flags would be
    // missed.
    const std::size_t last = pending.rfind('\n');
    if (last == std::string::npos) continue;
    scan_smaps_lines(std::string_view(pending).substr(0, last + 1), current, found);
    pending.erase(0, last + 1);
  }
  // Whatever is left is a last line without a newline, or nothing.
  scan_smaps_lines(pending, current, found);
  return found;
}

Status check_proc_pid_namespace() {
  const pid_t self = ::getpid();
  char target[32];
  const ssize_t n = ::readlink("/proc/self", target, sizeof target - 1);
  if (n < 0) {
    return fail("/proc does not show this process (/proc/self: " + os_error_text(errno) +
                "), so it belongs to another pid namespace and its process ids are not this "
                "namespace's");
  }
  // Stays out of step with any real process id if the link does not hold a number.
  long long named = -1;
  const bool parsed = parse_decimal(std::string_view(target, static_cast<std::size_t>(n)), named);
  // A /proc of an outer namespace also lists this process's id in each namespace below it.
  bool nested = false;
  // If the status file cannot be read or has no NSpid line, `nested` stays false and the link
  // alone decides.
  if (auto status = read_proc_file("/proc/self/status", 64 * 1024); status) {
    const std::size_t at = status->find("\nNSpid:");
    if (at != std::string::npos) {
      std::string_view line(*status);
      // The 7 skips the newline and "NSpid:", and the search for the line's end starts past that
      // first newline. A rest of "4021 1" counts two ids, so `nested` becomes true.
      line = line.substr(at + 7, line.find('\n', at + 1) - (at + 7));
      int ids = 0;
      for (std::size_t i = 0; i < line.size();) {
        const std::size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string_view::npos) break;
        ++ids;
        i = std::min(line.find_first_of(" \t", start), line.size());
      }
      nested = ids > 1;
    }
  }
  // Comparing ids is not enough, since the outer and the inner id may happen to be equal; `nested`
  // covers that case.
  if (!parsed || named != self || nested) {
    return fail("/proc belongs to another pid namespace than this process (it names it " +
                std::string(target, static_cast<std::size_t>(n)) + ", not " + std::to_string(self) +
                "), so its process ids are not this namespace's");
  }
  return {};
}

}  // namespace vamu
