// Children are found through /proc (a zombie is listed too), and reaped one by one by pid,
// so the test's own children (the monitor, the application, the receiver) keep their
// statuses for their owners.
#include "vamu-reporter/src/monitor/testing/adopted_children.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/proc_stat.h"

namespace vamu::testing {
namespace {
using namespace std::chrono_literals;

std::set<pid_t> children_of_self() {
  std::set<pid_t> out;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const auto stat = read_proc_stat(pid);
    if (stat && stat->ppid == self) out.insert(pid);
  }
  ::closedir(d);
  return out;
}
}  // namespace

bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

AdoptedOutcome reap_adopted(const std::set<pid_t>& managed, std::chrono::milliseconds timeout) {
  AdoptedOutcome outcome;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool any = false;
    for (pid_t pid : children_of_self()) {
      if (managed.count(pid) != 0) continue;
      any = true;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) outcome.statuses.push_back(status);
    }
    if (!any) return outcome;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(10ms);
  }
  for (pid_t pid : children_of_self()) {
    if (managed.count(pid) != 0) continue;
    ::kill(pid, SIGKILL);
    if (::waitpid(pid, nullptr, 0) == pid) ++outcome.killed;
  }
  return outcome;
}

}  // namespace vamu::testing
