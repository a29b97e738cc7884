// The state noted at start is written once, before any thread exists, and only read after,
// also from clones that share this memory: plain variables do.
#include "base/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vamu {
namespace {

constexpr int kIgnoredSignals[] = {SIGPIPE, SIGHUP};

// The kernel's sigaction, used directly: safe in a clone that shares this memory, where the
// C library's wrapper (or a sanitizer's interceptor of it) is not, and it reaches the signals
// the C library keeps for itself.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
static_assert(_NSIG - 1 <= 64, "one bit per signal in a 64-bit word");

// Noted by note_started_state: per signal (bit sig - 1), whether it was ignored at start, and
// the signal mask found then.
bool g_state_noted = false;
std::uint64_t g_ignored_at_start = 0;
std::uint64_t g_blocked_at_start = 0;
// The soft descriptor limit found at start, when raise_descriptor_limit changed it.
bool g_limit_raised = false;
rlimit g_started_limit{};

std::uint64_t signal_bit(int sig) { return std::uint64_t{1} << (sig - 1); }

bool get_disposition(int sig, KernelSigaction& out) {
  return ::syscall(SYS_rt_sigaction, sig, nullptr, &out, sizeof out.mask) == 0;
}

void set_disposition(int sig, void (*handler)(int)) {
  KernelSigaction action{};
  action.handler = handler;
  ::syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
}

// Every open descriptor above 2, read from /proc, for kernels without close_range.
void close_listed_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd > 2 && fd != ::dirfd(dir)) {
      fds.push_back(static_cast<int>(fd));
    }
  }
  ::closedir(dir);
  for (const int fd : fds) ::close(fd);
}

}  // namespace

void open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return;
    if (opened != fd) {
      ::close(opened);
      return;
    }
  }
}

void note_started_state() {
  g_state_noted = true;
  g_ignored_at_start = 0;
  g_blocked_at_start = 0;
  for (int sig = 1; sig < _NSIG; ++sig) {
    KernelSigaction found{};
    if (get_disposition(sig, found) && found.handler == SIG_IGN)
      g_ignored_at_start |= signal_bit(sig);
  }
  std::uint64_t blocked = 0;
  if (::syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &blocked, sizeof blocked) == 0) {
    g_blocked_at_start = blocked;
  }
}

void ignore_hangup_and_broken_pipe() {
  if (!g_state_noted) note_started_state();
  for (const int sig : kIgnoredSignals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(sig, &ignore, nullptr);
  }
}

void close_inherited_descriptors() {
  if (::syscall(SYS_close_range, 3u, UINT_MAX, 0u) != 0) close_listed_descriptors();
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlimit started = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  g_started_limit = started;
  g_limit_raised = true;
}

void restore_started_state_for_exec() {
  for (int sig = 1; sig < _NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction now{};
    if (!get_disposition(sig, now)) continue;
    // Before anything was noted, only what a clone sharing this memory must not run goes:
    // this process's handlers.
    void (*wanted)(int) = now.handler;
    if (g_state_noted) {
      wanted = (g_ignored_at_start & signal_bit(sig)) != 0 ? SIG_IGN : SIG_DFL;
    } else if (now.handler != SIG_IGN) {
      wanted = SIG_DFL;
    }
    if (wanted != now.handler) set_disposition(sig, wanted);
  }
  // Last: no handler of this process is left to run once signals are unblocked.
  const std::uint64_t mask = g_state_noted ? g_blocked_at_start : 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask);
  if (g_limit_raised) ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &g_started_limit, nullptr);
}

}  // namespace vamu
