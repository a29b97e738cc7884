// The child leaves with _exit, so no test-framework state of the parent runs twice.
#include "test_support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vamu::testing {

// Runs a function in a forked child that has given up root, and hands its return value back as an
// exit status, of which only the low eight bits survive: 256 arrives as 0.
bool can_act_as_other_user() { return ::geteuid() == 0; }

pid_t start_as_other_user(const std::function<int()>& body) {
  // Otherwise the child would inherit pending stdio output and could print it a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    // Groups and gid come first, since a process that has dropped root's uid may no longer change
    // them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
        ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  return pid;
}

int wait_for_exit_status(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run_as_other_user(const std::function<int()>& body) {
  return wait_for_exit_status(start_as_other_user(body));
}

}  // namespace vamu::testing
