// Two vfork-style clones and execve: the monitor's memory is shared, not copied, so starting
// the window costs the same however large the monitor is (a fork copies its page tables
// while the crashed application waits to be dumped). The first clone only starts the second
// and leaves, so the program it execs is nobody's child to wait for. A clone that shares
// memory must not run the caller's signal handlers: every signal is blocked around the
// clones, and the program's copy puts every signal back as this process found it at start
// (ignored or at its default, no handler) before it unblocks the ones not blocked then.
// Results come back through memory both clones share with the caller, which is suspended
// until each of them has exec'd or left.
#include "base/spawn_detached.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "base/file_io.h"
#include "base/process_setup.h"

extern char** environ;

namespace vamu {
namespace {

constexpr std::size_t kCloneStackSize = 64 * 1024;

// What the clones share with the caller.
struct SpawnState {
  const char* path;
  char* const* argv;
  char* const* envp;
  char* stack_for_program;  // top of the program's clone stack
  int clone_errno;          // the second clone could not be made
  int exec_errno;           // the program could not be executed
};

// Runs in the program's clone: only system calls and plain stores.
int exec_program(void* arg) {
  auto* state = static_cast<SpawnState*>(arg);
  // Signals, their mask and the descriptor limit as this process found them at start,
  // whatever it ignores, handles or raised for itself since.
  restore_started_state_for_exec();
  // Only the standard streams go to the program, whatever a library left open.
  ::syscall(SYS_close_range, 3u, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  ::syscall(SYS_execve, state->path, state->argv, state->envp);
  state->exec_errno = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

// Runs in the first clone: starts the program's clone, waits (by CLONE_VFORK) until it has
// exec'd or failed, and leaves.
int start_program(void* arg) {
  auto* state = static_cast<SpawnState*>(arg);
  const int pid =
      ::clone(exec_program, state->stack_for_program, CLONE_VM | CLONE_VFORK | SIGCHLD, state);
  if (pid < 0) state->clone_errno = errno;
  ::syscall(SYS_exit, 0);
  return 0;
}

Status spawn_detached_with(const std::filesystem::path& program,
                           const std::vector<std::string>& args, char* const* envp) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  void* stacks = ::mmap(nullptr, 2 * kCloneStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stacks == MAP_FAILED) return fail(os_error(errno));
  char* const base = static_cast<char*>(stacks);
  SpawnState state{owned.front().c_str(), argv.data(), envp, base + kCloneStackSize, 0, 0};

  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t middle =
      ::clone(start_program, base + 2 * kCloneStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &state);
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (middle > 0) retry_eintr([&] { return ::waitpid(middle, nullptr, 0); });
  ::munmap(stacks, 2 * kCloneStackSize);
  if (middle < 0) return fail(os_error(clone_errno));
  if (state.clone_errno != 0) return fail(os_error(state.clone_errno));
  if (state.exec_errno != 0) return fail(os_error(state.exec_errno));
  return {};
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return spawn_detached_with(program, args, environ);
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
  std::vector<std::string> owned = environment;
  std::vector<char*> envp;
  for (auto& e : owned) envp.push_back(e.data());
  envp.push_back(nullptr);
  return spawn_detached_with(program, args, envp.data());
}

Result<std::filesystem::path> current_exe() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return fail(os_error(errno));
  if (n == PATH_MAX) return fail(os_error(ENAMETOOLONG));
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace vamu
