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
#include <cstdlib>
#include <vector>

namespace vamu {
namespace {

constexpr int kIgnoredSignals[] = {SIGPIPE, SIGHUP};

// The kernel's sigaction, used directly: safe in a clone that shares this memory, where the
// C library's wrapper (or a sanitizer's interceptor of it) is not.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Per signal of kIgnoredSignals: whether it was at its default before we ignored it.
bool g_was_default[std::size(kIgnoredSignals)] = {};
// The soft descriptor limit found at start, when raise_descriptor_limit changed it.
bool g_limit_raised = false;
rlimit g_started_limit{};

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

void ignore_hangup_and_broken_pipe() {
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(kIgnoredSignals[i], &ignore, &old) == 0) {
      g_was_default[i] = old.sa_handler == SIG_DFL;
    }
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
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    if (!g_was_default[i]) continue;
    KernelSigaction dfl{};
    dfl.handler = SIG_DFL;
    ::syscall(SYS_rt_sigaction, kIgnoredSignals[i], &dfl, nullptr, sizeof dfl.mask);
  }
  if (g_limit_raised) ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &g_started_limit, nullptr);
}

sigset_t signals_to_default_for_exec() {
  sigset_t set;
  sigemptyset(&set);
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    if (g_was_default[i]) sigaddset(&set, kIgnoredSignals[i]);
  }
  return set;
}

}  // namespace vamu
