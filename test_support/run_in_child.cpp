// Fork-based isolation for environment-dependent tests. The child leaves with _exit so
// that no test-framework state (or leak report) of the parent runs twice.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu::testing {
namespace {

// Runs body in a forked child whose descriptors 1 and 2 lead to files in a TempDir, and reads them
// back once waitpid has reaped it. With files instead of pipes, the parent has nothing to drain
// meanwhile. The child's _exit skips the destructor of its copy of capture, so the directory is
// still there for the parent.
[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

ChildOutput run_in_child(const std::vector<EnvSetting>& env, const std::function<void()>& body) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 leaves close-on-exec off for 1 and 2, so a program started by body still writes to the
    // files.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(120);
    body();
    // _exit does not flush stdio; a body that calls _exit itself must flush first.
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  ChildOutput result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (path_exists(out_path)) result.out = read_file(out_path);
  if (path_exists(err_path)) result.err = read_file(err_path);
  return result;
}

}  // namespace vamu::testing
