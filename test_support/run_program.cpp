// posix_spawnp with both output pipes drained by poll until they close or the deadline
// passes, so a chatty program never blocks on a full pipe.
#include "test_support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

// Starts a program with a merged environment, collects both its outputs through pipes and reaps
// it. One loop serves both pipes and ends when both reach end of file or the deadline passes; what
// is still open then decides between a result and a time-out error.
extern char** environ;

namespace vamu::testing {
namespace {

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool overridden = false;
    // The "=" makes the whole name match: overriding PATH drops "PATH=/bin" but keeps "PATHS=x".
    for (const auto& [name, value] : overrides) overridden |= entry.starts_with(name + "=");
    if (!overridden) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The result points into `strings`, which must stay alive and unchanged while it is used; the
// closing null marks the end for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<ProgramOutput> run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(options.env);
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the program; its copies at 1 and 2, made by
  // dup2, stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(os_error(errno).context("pipe"));
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(os_error(errno).context("pipe"));
  UniqueFd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  pid_t pid = -1;
  const std::string& program = options.program.empty() ? argv[0] : options.program;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr,
                                     pointers(args).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, because a pipe reports end of file only when no writer
  // is left; the loop below would otherwise run until the deadline.
  out_write.reset();
  err_write.reset();
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) return fail(os_error(spawned).context("cannot start " + program));

  ProgramOutput result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is recomputed each round, so steady output cannot extend the limit.
    if (left.count() <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // A closed pipe may report only POLLHUP, so any event leads to a read, and its 0 marks the
      // end.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;  // poll skips it; its owner closes it
        --open_fds;
      }
    }
  }
  if (open_fds > 0) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Reported only after the waitpid above, so that the killed program does not stay a zombie.
  if (open_fds > 0) return fail(program + " did not end in time");
  result.wait_status = status;
  return result;
}

}  // namespace vamu::testing
