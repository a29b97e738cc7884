// The floor under any dump of a live process, for the dump benchmark to compare with: attach
// every thread, read its registers, one process_vm_readv per stack, let every thread go,
// one write of everything. No /proc file beyond the task list, no module, no layout. Where
// each stack ends (the end of its mapping, as a dump takes it) is looked up before the
// clock starts, so the floor reads the same stack bytes as a dump.
//
// Usage: dump_limit --pid PID --out FILE
// Prints: limit pid=PID threads=N stopped_ms=X total_ms=Y bytes=Z
//   stopped: from the first thread seen stopped to the last let go; total: all of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxStack = 1024 * 1024;
constexpr std::uint64_t kRedZone = 128;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Range {
  std::uint64_t start, end;
};

// The address ranges of the process's mappings, in order.
std::vector<Range> mappings_of(pid_t pid) {
  std::vector<Range> ranges;
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return ranges;
  unsigned long long start, end;
  char rest[4096];
  while (std::fscanf(f, "%llx-%llx", &start, &end) == 2) {
    ranges.push_back({start, end});
    if (std::fgets(rest, sizeof rest, f) == nullptr) break;
  }
  std::fclose(f);
  return ranges;
}

// How many bytes from `from` to the end of its mapping, at most kMaxStack.
std::size_t extent(const std::vector<Range>& ranges, std::uint64_t from) {
  for (const Range& r : ranges) {
    if (from >= r.start && from < r.end) return std::min<std::uint64_t>(r.end - from, kMaxStack);
  }
  return 0;
}

std::vector<pid_t> tasks_of(pid_t pid) {
  std::vector<pid_t> tids;
  const std::string path = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return tids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(dir);
  return tids;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  const char* out = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pid") == 0) pid = static_cast<pid_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (pid <= 0 || out == nullptr) {
    std::fprintf(stderr, "usage: dump_limit --pid PID --out FILE\n");
    return 2;
  }
  const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("dump_limit: open");
    return 1;
  }

  const std::vector<Range> ranges = mappings_of(pid);
  std::vector<char> stack(kMaxStack, 1);  // touched: no page faults on the clock
  const auto start = Clock::now();
  const std::vector<pid_t> tids = tasks_of(pid);
  for (pid_t t : tids) {
    if (ptrace(PTRACE_SEIZE, t, nullptr, nullptr) != 0 ||
        ptrace(PTRACE_INTERRUPT, t, nullptr, nullptr) != 0) {
      std::perror("dump_limit: attach");
      return 1;
    }
  }
  Clock::time_point first_stopped{};
  for (pid_t t : tids) {
    int status = 0;
    if (waitpid(t, &status, __WALL) != t) {
      std::perror("dump_limit: wait");
      return 1;
    }
    if (first_stopped == Clock::time_point{}) first_stopped = Clock::now();
  }
  std::string all;
  all.reserve(tids.size() * (sizeof(user_regs_struct) + sizeof(user_fpregs_struct) + 16384));
  for (pid_t t : tids) {
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
    ptrace(PTRACE_GETREGS, t, nullptr, &regs);
    ptrace(PTRACE_GETFPREGS, t, nullptr, &fpregs);
    all.append(reinterpret_cast<const char*>(&regs), sizeof regs);
    all.append(reinterpret_cast<const char*>(&fpregs), sizeof fpregs);
    const std::uint64_t low = regs.rsp - kRedZone;
    const std::size_t size = extent(ranges, low);
    iovec local{stack.data(), size};
    iovec remote{reinterpret_cast<void*>(low), size};
    const ssize_t n = process_vm_readv(t, &local, 1, &remote, 1, 0);
    if (n > 0) all.append(stack.data(), static_cast<std::size_t>(n));
  }
  for (pid_t t : tids) ptrace(PTRACE_DETACH, t, nullptr, nullptr);
  const auto released = Clock::now();
  if (write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
    std::perror("dump_limit: write");
    return 1;
  }
  close(fd);
  const auto end = Clock::now();
  std::printf("limit pid=%d threads=%zu stopped_ms=%.3f total_ms=%.3f bytes=%zu\n", pid,
              tids.size(), ms(first_stopped, released), ms(start, end), all.size());
  return 0;
}
