#include "base/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/spawn_detached.h"
#include "base/testing/started_as_reporter.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/signal_masks.h"

namespace vamu {
namespace {

using testing::kStartedSoftLimit;
using testing::run_in_child;

// What a program reports of how it was started: its ignored and blocked signals (the kernel's
// masks) and its descriptor limits. grep itself, as a shell may change its signal mask.
const std::vector<std::string> kReportStart = {"-h",
                                               "-e",
                                               "^SigBlk:",
                                               "-e",
                                               "^SigIgn:",
                                               "-e",
                                               "^Max open files",
                                               "/proc/self/status",
                                               "/proc/self/limits"};

enum class Start { ForkAndExec, SpawnDetached };

struct StartedCase {
  const char* name;
  Start start;
  std::vector<int> ignored_at_start;  // as under nohup, or by an application that ignores them
  std::vector<int> blocked_at_start;
};

void PrintTo(const StartedCase& c, std::ostream* os) { *os << c.name; }

class StartedStateTest : public ::testing::TestWithParam<StartedCase> {};

// Signals a reporter handles for itself (the monitor's stop signals, a crash log): a started
// program gets them back as they were at start.
constexpr int kHandledLater[] = {SIGINT, SIGTERM, SIGQUIT, SIGSEGV, SIGUSR1};

void handled(int) {}

// Runs in a child of the test: starts from the case's state as the reporter does, checks it
// survives a broken pipe and a hang-up, handles some signals for itself, then starts the
// reporting program and prints what it printed.
void prepare_then_start_a_program(const StartedCase& c) {
  // As the case says, whatever this test program did before (another test of it may ignore
  // SIGPIPE).
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (const int sig : c.ignored_at_start) ::signal(sig, SIG_IGN);
  sigset_t blocked;
  ::sigemptyset(&blocked);
  for (const int sig : c.blocked_at_start) ::sigaddset(&blocked, sig);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  const rlim_t hard = testing::start_as_reporter();
  ::raise(SIGPIPE);
  ::raise(SIGHUP);
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  std::printf("survived, soft limit raised: %s\n", raised.rlim_cur == hard ? "yes" : "no");
  std::fflush(stdout);
  for (const int sig : kHandledLater) ::signal(sig, handled);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The program writes into a pipe read here to its end: a detached program is no child to
  // wait for.
  int report[2];
  if (::pipe(report) != 0) ::_exit(4);
  const int saved_out = ::dup(STDOUT_FILENO);
  ::dup2(report[1], STDOUT_FILENO);
  ::close(report[1]);
  bool started = false;
  if (c.start == Start::SpawnDetached) {
    started = spawn_detached("/bin/grep", kReportStart).has_value();
  } else {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv = {const_cast<char*>("grep")};
      for (const std::string& a : kReportStart) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      restore_started_state_for_exec();
      ::execv("/bin/grep", argv.data());
      ::_exit(127);
    }
    int status = 0;
    started = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  }
  ::dup2(saved_out, STDOUT_FILENO);
  if (!started) ::_exit(5);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) {
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
  }
}

// The masks and the soft limit that the program printed.
struct Reported {
  unsigned long long ignored = 0;
  unsigned long long blocked = 0;
  std::string soft_limit;
};

unsigned long long mask_after(const std::string& out, const std::string& key) {
  const auto at = out.find(key);
  if (at == std::string::npos) return ~0ull;
  return std::strtoull(out.c_str() + at + key.size(), nullptr, 16);
}

Reported parse_report(const std::string& out) {
  Reported r;
  r.ignored = mask_after(out, "SigIgn:");
  r.blocked = mask_after(out, "SigBlk:");
  const auto limits = out.find("Max open files");
  if (limits != std::string::npos) {
    r.soft_limit = std::to_string(std::strtoull(out.c_str() + limits + 14, nullptr, 10));
  }
  return r;
}

TEST_P(StartedStateTest, TheProcessOutlivesItsSurroundingsAndItsProgramsStartAsItDid) {
  const StartedCase& c = GetParam();
  const testing::ChildOutput ran = run_in_child({}, [&] { prepare_then_start_a_program(c); });
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  ASSERT_TRUE(ran.out.starts_with("survived, soft limit raised: yes\n")) << ran.out;
  const Reported program = parse_report(ran.out);
  // Every signal, ignored exactly where it was at start: what the reporter ignores (broken
  // pipes, hang-ups) or handles (stop signals, crashes) for itself does not reach the program.
  EXPECT_EQ(testing::settable_signals(program.ignored), testing::signal_mask_of(c.ignored_at_start))
      << ran.out;
  EXPECT_EQ(testing::settable_signals(program.blocked), testing::signal_mask_of(c.blocked_at_start))
      << ran.out;
  EXPECT_EQ(program.soft_limit, std::to_string(kStartedSoftLimit)) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartedStateTest,
    ::testing::Values(StartedCase{"ForkAndExecFromATerminal", Start::ForkAndExec, {}, {}},
                      StartedCase{"ForkAndExecUnderNohup", Start::ForkAndExec, {SIGHUP}, {}},
                      StartedCase{"ForkAndExecIgnoringStopSignals",
                                  Start::ForkAndExec,
                                  {SIGINT, SIGTERM, SIGPIPE, SIGQUIT},
                                  {SIGUSR2}},
                      StartedCase{"SpawnDetachedFromATerminal", Start::SpawnDetached, {}, {}},
                      StartedCase{"SpawnDetachedUnderNohup", Start::SpawnDetached, {SIGHUP}, {}},
                      StartedCase{"SpawnDetachedIgnoringStopSignals",
                                  Start::SpawnDetached,
                                  {SIGINT, SIGTERM, SIGPIPE, SIGQUIT},
                                  {SIGUSR2}}),
    vamu::testing::RowName());

struct ClosedStreamsCase {
  const char* name;
  bool closed[3];  // standard input, output, error closed at start
};

void PrintTo(const ClosedStreamsCase& c, std::ostream* os) { *os << c.name; }

class OpenStandardStreamsTest : public ::testing::TestWithParam<ClosedStreamsCase> {};

// Exit status 0 when, after the call, every closed stream is /dev/null, every open one is
// what it was, and the next descriptor opened takes none of their numbers.
TEST_P(OpenStandardStreamsTest, ClosedStreamsAreOpenedOnDevNull) {
  const ClosedStreamsCase& c = GetParam();
  const testing::ChildOutput ran = run_in_child({}, [&] {
    std::string before[3];
    for (int fd = 0; fd < 3; ++fd) {
      before[fd] = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (c.closed[fd]) ::close(fd);
    }
    open_standard_streams();
    for (int fd = 0; fd < 3; ++fd) {
      std::error_code ec;
      const auto now = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
      if (now.string() != (c.closed[fd] ? std::string("/dev/null") : before[fd])) ::_exit(10 + fd);
    }
    const int next = ::open("/proc/self/status", O_RDONLY);
    ::_exit(next > 2 ? 0 : 20);
  });
  EXPECT_EQ(ran.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OpenStandardStreamsTest,
    ::testing::Values(ClosedStreamsCase{"AllClosed", {true, true, true}},
                      ClosedStreamsCase{"OnlyErrorClosed", {false, false, true}},
                      ClosedStreamsCase{"InputAndErrorClosed", {true, false, true}},
                      ClosedStreamsCase{"NoneClosed", {false, false, false}}),
    vamu::testing::RowName());

TEST(CloseInheritedDescriptorsTest, LeavesOnlyTheStandardStreams) {
  const testing::ChildOutput ran = run_in_child({}, [] {
    for (int i = 0; i < 300; ++i) {
      if (::open("/dev/null", O_RDONLY) < 0) ::_exit(3);
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) ::_exit(3);
    close_inherited_descriptors();
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) ::_exit(4);
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir)) {
        std::printf("%s ", e->d_name);
      }
    }
    ::closedir(dir);
  });
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(ran.out, "0 1 2 ");
}

}  // namespace
}  // namespace vamu
