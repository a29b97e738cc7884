// Test support: child processes. One way to start a program for a test (ChildProcess, with
// its environment, its output captured, sent to a file or dropped, and optionally held before
// it runs), run it to its end with a bound (run_program), or run a piece of this test's own
// code in a forked child (run_in_child). A child is never left behind: one that is still
// running when its owner goes away is killed and reaped.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vamu::testing {

// Where one of the child's standard output and error goes.
struct Inherit {};  // this process's own
struct Discard {};  // /dev/null
struct Capture {};  // a pipe this process reads (read_stdout, read_stderr, collect)
// A pipe whose reader has gone (a closed terminal, a log collector that died): every write
// fails with EPIPE and raises SIGPIPE.
struct BrokenPipe {};
using Output =
    std::variant<Inherit, Discard, Capture, BrokenPipe, std::filesystem::path /* appended */>;

struct ChildOptions {
  // argv[0] is the program, searched in PATH when it holds no slash.
  std::vector<std::string> argv;
  // The program to run when argv[0] is to be something else; empty: argv[0].
  std::string program;
  // Set on top of this process's environment, each replacing a variable of that name; with
  // `only_env`, the child's whole environment.
  std::vector<std::pair<std::string, std::string>> env;
  bool only_env = false;
  // Standard input is always /dev/null.
  Output out = Capture{};
  Output err = Inherit{};
  // Wait for release() before running the program, so that a test knows the pid (which exec
  // keeps) before it starts anything that needs it.
  bool held = false;
  // The program's limit on open descriptors (RLIMIT_NOFILE); nothing: this process's own. A
  // child that cannot set it, or open the descriptors below, exits with status 126.
  std::optional<rlimit> descriptor_limit;
  // The program's limit on the memory it may take for data (RLIMIT_DATA: its heap, anonymous
  // mappings and thread stacks); nothing: this process's own. A child that cannot set it exits
  // with status 126.
  std::optional<rlim_t> data_limit;
  // That many more descriptors (on /dev/null, above 2) open in the program without
  // close-on-exec, as a careless parent leaves them; opened before the limit is set.
  int inherited_descriptors = 0;
  // Descriptors 0, 1 and 2 closed in the program, as a parent that closed its own before
  // starting it leaves them; `out` and `err` then go nowhere.
  bool standard_streams_closed = false;
  // Whatever this process does with them, the program starts with SIGPIPE and SIGHUP at their
  // defaults, as a program started from a terminal does.
};

// Everything a child wrote and how it ended.
struct ProgramOutput {
  int wait_status = -1;  // as waitpid reports it
  std::string out;       // everything written to standard output, when captured
  std::string err;       // everything written to standard error, when captured
};

class ChildProcess {
 public:
  // Starts the child. Fails when it cannot be started (a program that does not exist
  // included, except for a held child, which then exits with status 127).
  static Result<ChildProcess> start(const ChildOptions& options);
  // start() with only argv: standard output captured, standard error inherited.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // stop()
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Lets a held child run its program.
  void release();
  // True while the child has not ended (it is not reaped by this call).
  bool running() const;
  // Waits up to `timeout` for the child to end and reaps it; returns its wait status (again
  // on later calls). Fails on time-out.
  Result<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Reads the captured outputs until they close or `timeout` passes (so a chatty child never
  // blocks on a full pipe), then reaps the child. A child that has not ended by then is
  // killed and reaped, and the call fails.
  Result<ProgramOutput> collect(std::chrono::milliseconds timeout);
  // Everything the child wrote to the captured standard output or error; call after it ended.
  std::string read_stdout();
  std::string read_stderr();
  // Kills a child that is still running and reaps it.
  void stop();

 private:
  ChildProcess(pid_t pid, std::string name, int out_fd, int err_fd, int hold_fd)
      : pid_(pid), name_(std::move(name)), out_fd_(out_fd), err_fd_(err_fd), hold_fd_(hold_fd) {}

  pid_t pid_ = -1;
  std::string name_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int hold_fd_ = -1;
  std::optional<int> status_;
};

struct RunOptions {
  // As in ChildOptions.
  std::string program;
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs the program with `argv` to its end, both outputs captured. Fails when it cannot be
// started or has not ended within the time-out (it is then killed).
Result<ProgramOutput> run_program(const std::vector<std::string>& argv,
                                  const RunOptions& options = {});

// "exit N" or "signal NAME" for a wait status, for failure messages and comparisons.
std::string describe_status(int status);

// A variable to set (value) or to remove (nullopt) in a forked child.
using EnvSetting = std::pair<std::string, std::optional<std::string>>;

struct ChildOutput {
  int exit_status = -1;  // the child's exit status, or -1 when it did not exit normally
  std::string out;       // everything written to descriptor 1
  std::string err;       // everything written to descriptor 2
};

// Forks, applies `env` in the child, runs `body` there with descriptors 1 and 2 sent to
// files, and returns the child's status and output once it has ended, so tests of code that
// reads the process environment neither see nor disturb each other's variables. The child
// leaves with _exit. Aborts the test program when it cannot fork.
ChildOutput run_in_child(const std::vector<EnvSetting>& env, const std::function<void()>& body);

}  // namespace vamu::testing
