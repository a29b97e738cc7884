// Record format: one "key value" line per item, values may not contain line feeds.
#include "vamu-reporter/src/monitor/testing/fake_window.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/proc_stat.h"

namespace vamu::testing {

// Lets the running program stand in for a report window and hands what that process was given back
// to a test. The window side gathers the facts as text lines in memory, writes them to a temporary
// file and renames it to the path named in the environment. The reading side waits for nothing and
// parses the same keys, so a key added on one side needs its match on the other.
std::string fd_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "closed";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

int run_fake_window_if_asked(int argc, char** argv) {
  // The caller exits with a status of 0 or more and runs the tests on -1, so window failures need
  // a non-negative code such as 3.
  if (argc < 2 || std::strcmp(argv[1], "--show") != 0) return -1;
  const char* record_path = std::getenv(kFakeWindowRecordEnv);
  if (record_path == nullptr) return 3;
  std::ostringstream out;
  out << "exe " << argv[0] << "\n";
  out << "pid " << ::getpid() << "\n";
  for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
  // List descriptors before opening anything of our own; the listing's own fd is skipped.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      // "." and ".." must go, since atoi would turn them into descriptor 0.
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) out << "fd " << fd << "\n";
    }
    ::closedir(d);
  }
  for (int fd = 0; fd < 3; ++fd) out << "std " << fd_identity(fd) << "\n";
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) out << "cwd " << cwd << "\n";
  if (const char* marker = std::getenv("VAMU_TEST_MARKER")) out << "marker " << marker << "\n";
  if (const auto blocked = vamu::read_proc_status_field(::getpid(), "SigBlk")) {
    out << "sigblk " << *blocked << "\n";
  }
  if (const auto ignored = vamu::read_proc_status_field(::getpid(), "SigIgn")) {
    out << "sigign " << *ignored << "\n";
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) out << "nofile " << limit.rlim_cur << "\n";
  // Written under a temporary name and renamed, so a reader never sees half a record.
  const std::string tmp = std::string(record_path) + ".part";
  {
    // The inner block closes the stream, which flushes it, before the rename publishes the file.
    std::ofstream f(tmp);
    f << out.str();
  }
  std::rename(tmp.c_str(), record_path);
  if (std::getenv(kFakeWindowHoldEnv) != nullptr) {
    for (;;) ::pause();
  }
  return 0;
}

FakeWindowRecord read_fake_window_record(const std::filesystem::path& path) {
  FakeWindowRecord record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    // Only the first space splits, so "cwd /a b" gives the value "/a b".
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (key == "exe") record.exe = value;
    if (key == "arg") record.args.push_back(value);
    if (key == "fd") record.open_fds.push_back(std::stoi(value));
    if (key == "std") record.std_streams.push_back(value);
    if (key == "cwd") record.cwd = value;
    if (key == "marker") record.marker_env = value;
    if (key == "pid") record.pid = std::stoi(value);
    if (key == "sigblk") record.blocked_signals = value;
    if (key == "sigign") record.ignored_signals = value;
    if (key == "nofile") record.soft_descriptor_limit = std::stoll(value);
  }
  return record;
}

}  // namespace vamu::testing
