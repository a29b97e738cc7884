// Test support: code run as another local user. Tests run as root, where permission bits never
// stop a write, so an attack by another user is played for real by a forked child that drops
// every privilege to an unprivileged uid and gid first.
#pragma once

#include <sys/types.h>

#include <functional>

namespace vamu::testing {

// The uid and gid the child takes (nobody).
inline constexpr uid_t kOtherUid = 65534;

// Whether this process may act as another user (it runs as root).
bool can_act_as_other_user();

// Forks a child that drops to kOtherUid (groups, gid, uid, all three ids each) and then exits
// with `body`'s value (100 when the privileges could not be dropped). Returns its pid.
pid_t start_as_other_user(const std::function<int()>& body);

// Waits for a child; its exit status, or -1 when it did not exit normally.
int wait_for_exit_status(pid_t pid);

// start_as_other_user, then wait_for_exit_status.
int run_as_other_user(const std::function<int()>& body);

}  // namespace vamu::testing
