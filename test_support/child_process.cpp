// fork, then (when held) a blocking read on a pipe, then exec; an exec failure comes back to
// the parent on a close-on-exec pipe. Everything the child needs is prepared before fork,
// since the test process has other threads.
#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Starts programs for tests, gathers what they write and reaps them. start() turns the options
// into argument and environment arrays and one descriptor per output, forks, and hands the pid and
// the parent's pipe ends to a ChildProcess, which owns them from then on. The recorded wait status
// is the shared state: once it is set the pid has been reaped, so waiting returns it again and
// stop() sends no signal. collect() drains both pipes together before it waits; read_stdout() and
// read_stderr() drain one pipe each, without a time limit.
extern char** environ;

namespace vamu::testing {
namespace {

std::vector<std::string> environment_for(const ChildOptions& options) {
  std::vector<std::string> env;
  if (!options.only_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool overridden = false;
      // The "=" is part of the comparison, so setting PATH drops "PATH=/bin" but keeps "PATHS=1".
      for (const auto& [name, value] : options.env) overridden |= entry.starts_with(name + "=");
      if (!overridden) env.push_back(entry);
    }
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// The result points into `strings`, which must outlive it and stay unchanged until exec. The
// closing null is the end mark that exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Resetting the caller's variable to -1 makes a second call harmless; otherwise it could close an
// unrelated descriptor that has since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The two ends of where one output goes: `child` becomes the descriptor in the child,
// `parent` (a pipe's read end) stays here.
struct Ends {
  int child = -1;
  // Stays -1 unless the output is Capture.
  int parent = -1;
};

// `own` is the descriptor of this process that Inherit duplicates. Everything opened here is
// close-on-exec; dup2 in the child makes copies without that flag, so the program gets only the
// copies.
Result<Ends> open_output(const Output& output, int own) {
  Ends ends;
  if (std::holds_alternative<Inherit>(output)) {
    // Asks for a number of 3 or above, so that the duplicate cannot sit on 0, 1 or 2, which the
    // child overwrites one after the other.
    ends.child = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
  } else if (std::holds_alternative<Discard>(output)) {
    ends.child = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else if (std::holds_alternative<Capture>(output)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno).context("pipe"));
    ends.parent = fds[0];
    ends.child = fds[1];
  } else if (std::holds_alternative<BrokenPipe>(output)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno).context("pipe"));
    ::close(fds[0]);
    // The read end is closed before fork, so neither process holds a reader when the program
    // writes.
    ends.child = fds[1];
  } else {
    const auto& path = std::get<std::filesystem::path>(output);
    ends.child = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (ends.child < 0) return fail(os_error(errno).context("cannot open " + path.string()));
  }
  if (ends.child < 0) return fail(os_error(errno).context("cannot set up an output"));
  return ends;
}

// Blocks until every copy of the write end is closed, including those held by processes the child
// started. The descriptor is closed afterwards, so a second call returns an empty string.
std::string read_all(int& fd) {
  std::string out;
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close_fd(fd);
  return out;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ChildOptions& options) {
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = environment_for(options);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  // With neither a program nor any argv, at() throws std::out_of_range before anything has been
  // opened.
  const std::string program = options.program.empty() ? options.argv.at(0) : options.program;

  auto out = open_output(options.out, STDOUT_FILENO);
  if (!out) return fail(out.error());
  auto err = open_output(options.err, STDERR_FILENO);
  if (!err) {
    ::close(out->child);
    if (out->parent >= 0) ::close(out->parent);
    return fail(err.error());
  }
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int hold[2] = {-1, -1};
  int exec_error[2] = {-1, -1};
  // A child gets one pipe or the other. A held child reaches exec only after release(), so waiting
  // here for its exec result would keep start() from ever returning.
  if (options.held) {
    if (::pipe2(hold, O_CLOEXEC) != 0) hold[0] = hold[1] = -1;
  } else if (::pipe2(exec_error, O_CLOEXEC) != 0) {
    exec_error[0] = exec_error[1] = -1;
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (hold[0] >= 0) {
      // Runs only when released; a test that gives up on the child closes the pipe.
      char c;
      ssize_t n;
      do {
        n = ::read(hold[0], &c, 1);
      } while (n < 0 && errno == EINTR);
      if (n != 1) ::_exit(125);
    }
    ::dup2(in, STDIN_FILENO);
    ::dup2(out->child, STDOUT_FILENO);
    ::dup2(err->child, STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    for (int i = 0; i < options.inherited_descriptors; ++i) {
      if (::open("/dev/null", O_RDONLY) < 0) ::_exit(126);
    }
    // Comes after the opens above: with 0 to 2 already free, those opens would have taken these
    // numbers.
    if (options.standard_streams_closed) {
      for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
    }
    // A lower limit does not close descriptors that are already open, so the exec error pipe still
    // works after it.
    if (options.descriptor_limit && ::setrlimit(RLIMIT_NOFILE, &*options.descriptor_limit) != 0) {
      ::_exit(126);
    }
    if (options.data_limit) {
      // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit
      // again.
      const rlimit data{*options.data_limit, *options.data_limit};
      if (::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(126);
    }
    ::execvpe(program.c_str(), argv.data(), envp.data());
    const int e = errno;
    if (exec_error[1] >= 0) {
      [[maybe_unused]] ssize_t n = ::write(exec_error[1], &e, sizeof e);
    }
    ::_exit(127);
  }
  // Saved at once, because the close calls below may change errno.
  const int fork_errno = errno;
  ::close(in);
  ::close(out->child);
  ::close(err->child);
  close_fd(hold[0]);
  // Must happen before the read below, which would otherwise never see end of file while this
  // process held a write end itself.
  close_fd(exec_error[1]);
  // Built before the fork result is checked, so that its destructor closes the pipe ends on each
  // failing return below.
  ChildProcess child(pid < 0 ? -1 : pid, program, out->parent, err->parent, hold[1]);
  if (pid < 0) {
    close_fd(exec_error[0]);
    child.status_ = -1;
    return fail(os_error(fork_errno).context("cannot start " + program));
  }
  if (exec_error[0] >= 0) {
    int e = 0;
    ssize_t n;
    do {
      n = ::read(exec_error[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close_fd(exec_error[0]);
    // A successful exec closes the write end, and the read returns 0. A failed one delivers a
    // whole int, for example 2 (ENOENT) for a program that does not exist; stop() then reaps the
    // child.
    if (n == sizeof e) {
      child.stop();
      return fail(os_error(e).context("cannot start " + program));
    }
  }
  return child;
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv) {
  ChildOptions options;
  options.argv = argv;
  return start(options);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      name_(std::move(other.name_)),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      hold_fd_(other.hold_fd_),
      status_(other.status_) {
  // With pid -1, the moved-from object's destructor neither kills nor reaps the child that now
  // belongs to the new object.
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = other.hold_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  stop();
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(hold_fd_);
}

void ChildProcess::stop() {
  close_fd(hold_fd_);  // a held child that is never released ends by itself
  // A reaped pid may already belong to another process, and kill with -1 would signal every
  // process this one may signal.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
}

void ChildProcess::release() {
  if (hold_fd_ < 0) return;
  [[maybe_unused]] ssize_t n = ::write(hold_fd_, "g", 1);
  close_fd(hold_fd_);
}

bool ChildProcess::running() const {
  if (status_ || pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by wait_for_exit.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  // With WNOHANG, waitid also succeeds when nothing has ended; si_pid then stays 0, which means
  // still running.
  return info.si_pid == 0;
}

Result<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status;
    }
    if (r < 0 && errno != EINTR) return fail(os_error(errno).context("waitpid"));
    // Checked after waitpid, so a zero or negative timeout still notices a child that has already
    // ended. collect() may pass such a remainder.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("child " + std::to_string(pid_) + " did not end in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<ProgramOutput> ChildProcess::collect(std::chrono::milliseconds timeout) {
  ProgramOutput result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // An output that is not captured has descriptor -1, which poll ignores.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = (out_fd_ >= 0) + (err_fd_ >= 0);
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // A hang-up without data also sets revents; the read then returns 0 and the output counts as
      // closed.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[k].fd = -1;  // poll skips it; it is closed with the child
        --open_fds;
      }
    }
  }
  // This can also happen after the child has ended, when a process it started still holds a pipe
  // open.
  if (open_fds > 0) {
    stop();
    return fail(name_ + " did not end in time");
  }
  // Closed outputs do not prove that the child has ended, so it gets what is left of the same time
  // limit.
  auto status = wait_for_exit(std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()));
  if (!status) {
    stop();
    return fail(name_ + " did not end in time");
  }
  result.wait_status = *status;
  return result;
}

std::string ChildProcess::read_stdout() { return read_all(out_fd_); }

std::string ChildProcess::read_stderr() { return read_all(err_fd_); }

Result<ProgramOutput> run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  ChildOptions child_options;
  child_options.argv = argv;
  child_options.program = options.program;
  child_options.env = options.env;
  // Standard error is inherited by default; standard output is captured already.
  child_options.err = Capture{};
  auto child = ChildProcess::start(child_options);
  if (!child) return fail(child.error());
  return child->collect(options.timeout);
}

// On Linux, wait status 256 gives "exit 1" and 9 gives "signal KILL", without the SIG prefix.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::sigabbrev_np(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace vamu::testing
