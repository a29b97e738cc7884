// kill(2) behind the pid rules.
#include "vamu-reporter/src/monitor/kill_app.h"

#include <errno.h>
#include <signal.h>

#include <limits>

namespace vamu {

bool is_killable_pid(std::uint32_t pid) {
  // pid_t is signed: 4294967295 would become -1 in kill_app's cast, and kill(-1) signals every
  // process it may.
  return pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

Status kill_app(std::uint32_t pid) {
  if (!is_killable_pid(pid)) return {};
  if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0 || errno == ESRCH) return {};
  return fail(os_error(errno));
}

}  // namespace vamu
