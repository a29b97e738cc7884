// The floor under any dump of a live process, for the dump benchmark to compare with: only
// what every dump must do, done the cheapest way. List the threads and attach to them (which
// stops nothing); stop the first, then the rest; read the memory map; read each thread's registers
// and its stack (from just below the stack pointer to the end of its mapping, at most 1 MiB, as a
// dump takes a stack that has a mapping of its own, the usual case the benchmark's target
// has); let every thread go; write all of it out in one call. No module, no other /proc
// file, no layout. Memory is touched and the file created before the clock starts, and the clock
// stops before the file is closed, as the writer's call leaves its file open.
//
// Usage: dump_limit --pid PID --tid TID --out FILE
// Prints: floor pid=PID threads=N stopped_ms=X whole_ms=Y bytes=Z
//   stopped: from the first thread seen stopped to the last let go;
//   whole: from opening the memory map and listing the threads to the end of the write.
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
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/proc_stat.h"
#include "base/unique_fd.h"
#include "minidump_writer/proc_files.h"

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

// The address ranges of the lines of a memory map ("start-end perms ..."), in order.
void ranges_of(std::string_view maps, std::vector<Range>& out) {
  const char* p = maps.data();
  const char* const end = p + maps.size();
  while (p < end) {
    char* after = nullptr;
    const std::uint64_t start = std::strtoull(p, &after, 16);
    if (after < end && *after == '-') out.push_back({start, std::strtoull(after + 1, &after, 16)});
    const void* eol = std::memchr(after, '\n', static_cast<std::size_t>(end - after));
    if (eol == nullptr) break;
    p = static_cast<const char*>(eol) + 1;
  }
}

const Range* range_holding(const std::vector<Range>& ranges, std::uint64_t address) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), address,
                             [](std::uint64_t a, const Range& r) { return a < r.end; });
  return it != ranges.end() && address >= it->start ? &*it : nullptr;
}

// Reads all of an open /proc file into `buffer`, grown as needed; its length goes to `size`.
// The file's text is made as it is read, so opening it ahead of time reads nothing stale.
bool read_whole(int fd, std::vector<char>& buffer, std::size_t& size) {
  size = 0;
  for (;;) {
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n =
        vamu::retry_eintr([&] { return ::read(fd, buffer.data() + size, buffer.size() - size); });
    if (n < 0) return false;
    if (n == 0) return true;
    size += static_cast<std::size_t>(n);
  }
}

struct Registers {
  user_regs_struct general;
  user_fpregs_struct fp;
};

int fail(const char* what, pid_t tid) {
  std::fprintf(stderr, "dump_limit: %s of thread %d: %s\n", what, tid, std::strerror(errno));
  return 1;
}

int fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "dump_limit: %s: %s\n", what, why.c_str());
  return 1;
}

bool interrupt(pid_t tid) { return ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0; }

bool wait_stopped(pid_t tid) {
  int status = 0;
  return vamu::retry_eintr([&] { return ::waitpid(tid, &status, __WALL); }) == tid &&
         WIFSTOPPED(status);
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0, first = 0;
  const char* out = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pid") == 0) pid = static_cast<pid_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--tid") == 0) first = static_cast<pid_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (pid <= 0 || first <= 0 || out == nullptr) {
    std::fprintf(stderr, "usage: dump_limit --pid PID --tid TID --out FILE\n");
    return 2;
  }
  ::unlink(out);  // a fresh file: rewriting a truncated one costs the file system more
  const int fd = ::open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create the output", std::strerror(errno));

  // Touched: no page faults on the clock.
  std::vector<char> maps(1 << 20, 1);
  std::vector<char> stacks(16 << 20, 1);
  std::vector<Registers> regs;
  regs.reserve(4096);
  std::vector<Range> ranges;
  ranges.reserve(65536);
  std::vector<iovec> pieces;
  pieces.reserve(3);

  const auto start = Clock::now();
  // Opened before the stop: only reading it needs the process stopped.
  const vamu::UniqueFd maps_fd(::open(vamu::proc_path(pid, "maps").c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps_fd.valid()) return fail("cannot open the memory map", std::strerror(errno));
  auto tasks = vamu::list_tasks(pid);
  if (!tasks) return fail("cannot list the threads", tasks.error().message());
  std::vector<pid_t>& tids = *tasks;
  // The first thread first, as a dump stops the crashed one before it looks for the rest.
  auto at = std::find(tids.begin(), tids.end(), first);
  if (at == tids.end()) return fail("not a thread of the process", std::to_string(first));
  std::rotate(tids.begin(), at, at + 1);
  // Attached without a stop; only the interrupts stop them.
  for (pid_t t : tids) {
    if (::ptrace(PTRACE_SEIZE, t, nullptr, nullptr) != 0) return fail("cannot attach", t);
  }
  if (!interrupt(first)) return fail("cannot stop", first);
  if (!wait_stopped(first)) return fail("no stop", first);
  const auto first_stopped = Clock::now();
  for (std::size_t i = 1; i < tids.size(); ++i) {
    if (!interrupt(tids[i])) return fail("cannot stop", tids[i]);
  }
  for (std::size_t i = 1; i < tids.size(); ++i) {
    if (!wait_stopped(tids[i])) return fail("no stop", tids[i]);
  }

  std::size_t maps_size = 0;
  if (!read_whole(maps_fd.get(), maps, maps_size)) {
    return fail("cannot read the memory map", std::strerror(errno));
  }
  ranges_of({maps.data(), maps_size}, ranges);
  regs.resize(tids.size());
  std::size_t used = 0;
  for (std::size_t i = 0; i < tids.size(); ++i) {
    const pid_t t = tids[i];
    if (::ptrace(PTRACE_GETREGS, t, nullptr, &regs[i].general) != 0 ||
        ::ptrace(PTRACE_GETFPREGS, t, nullptr, &regs[i].fp) != 0) {
      return fail("cannot read the registers", t);
    }
    const std::uint64_t sp = regs[i].general.rsp;
    const Range* r = range_holding(ranges, sp);
    if (r == nullptr) continue;
    const std::uint64_t low = sp - std::min(kRedZone, sp - r->start);
    const std::size_t size = std::min<std::uint64_t>(r->end - low, kMaxStack);
    if (stacks.size() - used < size) stacks.resize(std::max(stacks.size() * 2, used + size));
    iovec local{stacks.data() + used, size};
    iovec remote{reinterpret_cast<void*>(low), size};
    const ssize_t n =
        vamu::retry_eintr([&] { return ::process_vm_readv(t, &local, 1, &remote, 1, 0); });
    if (n < 0) return fail("cannot read the stack", t);
    used += static_cast<std::size_t>(n);
  }
  for (pid_t t : tids) ::ptrace(PTRACE_DETACH, t, nullptr, nullptr);
  const auto released = Clock::now();

  pieces.push_back({regs.data(), regs.size() * sizeof(Registers)});
  pieces.push_back({maps.data(), maps_size});
  pieces.push_back({stacks.data(), used});
  const std::size_t bytes = pieces[0].iov_len + pieces[1].iov_len + pieces[2].iov_len;
  if (auto w = vamu::write_all(fd, pieces); !w) {
    return fail("cannot write the output", std::strerror(w.error()));
  }
  const auto end = Clock::now();
  ::close(fd);
  std::printf("floor pid=%d threads=%zu stopped_ms=%.3f whole_ms=%.3f bytes=%zu\n", pid,
              tids.size(), ms(first_stopped, released), ms(start, end), bytes);
  return 0;
}
