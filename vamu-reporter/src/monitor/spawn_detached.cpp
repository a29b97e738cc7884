// fork, fork again, execve. The monitor may have other threads (a deadline, an HTTP
// client), so between fork and execve only async-signal-safe calls are made; everything
// execve needs is prepared before the first fork. An exec failure travels back through a
// close-on-exec pipe: end of file on it means the exec happened.
#include "vamu-reporter/src/monitor/spawn_detached.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace vamu::monitor {
namespace {
[[noreturn]] void report_errno_and_exit(int pipe_fd, int err) {
  // A short write cannot happen on an empty pipe; its result does not matter either way.
  [[maybe_unused]] ssize_t n = ::write(pipe_fd, &err, sizeof err);
  ::_exit(127);
}

// Runs in the grandchild: only async-signal-safe calls.
[[noreturn]] void exec_program(const char* path, char* const* argv, int pipe_fd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Only the standard streams go to the program, whatever a library left open.
  ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, environ);
  report_errno_and_exit(pipe_fd, errno);
}
}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(os_error(err));
  }
  if (middle == 0) {
    ::close(fds[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_errno_and_exit(fds[1], errno);
    if (grandchild == 0) exec_program(owned.front().c_str(), argv.data(), fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return fail(os_error(child_errno));
  return {};
}

Result<std::filesystem::path> current_exe() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return fail(os_error(errno));
  if (n == PATH_MAX) return fail(os_error(ENAMETOOLONG));
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace vamu::monitor
