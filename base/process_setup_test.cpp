#include "base/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/testing/started_as_reporter.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"

extern char** environ;

namespace vamu {
namespace {

using testing::kStartedSoftLimit;
using testing::run_in_child;

// What a program reports of how it was started: its ignored signals (the kernel's mask) and
// its soft descriptor limit.
constexpr const char* kReportStart = "grep '^SigIgn:' /proc/$$/status; ulimit -Sn";

struct StartedCase {
  const char* name;
  bool hangup_ignored_at_start;  // as under nohup
  bool posix_spawn;              // started by posix_spawn, not by fork and exec
};

void PrintTo(const StartedCase& c, std::ostream* os) { *os << c.name; }

class StartedStateTest : public ::testing::TestWithParam<StartedCase> {};

// Runs in a child of the test: prepares itself as the reporter does, checks it survives a
// broken pipe and a hang-up, then starts the reporting program and waits for it.
void prepare_then_start_a_program(const StartedCase& c) {
  // As a program started from a terminal finds them, whatever this test program did before
  // (another test of it may ignore SIGPIPE).
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGHUP, c.hangup_ignored_at_start ? SIG_IGN : SIG_DFL);
  const rlim_t hard = testing::start_as_reporter();
  ::raise(SIGPIPE);
  ::raise(SIGHUP);
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  std::printf("survived, soft limit raised: %s\n", raised.rlim_cur == hard ? "yes" : "no");
  std::fflush(stdout);

  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(kReportStart),
                  nullptr};
  pid_t pid = -1;
  if (c.posix_spawn) {
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    const sigset_t to_default = signals_to_default_for_exec();
    ::posix_spawnattr_setsigdefault(&attr, &to_default);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) != 0) ::_exit(4);
    ::posix_spawnattr_destroy(&attr);
  } else {
    pid = ::fork();
    if (pid == 0) {
      restore_started_state_for_exec();
      ::execv("/bin/sh", argv);
      ::_exit(127);
    }
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) ::_exit(5);
}

// The ignored-signal mask and the soft limit that the program printed.
struct Reported {
  unsigned long long ignored = 0;
  std::string soft_limit;
};

Reported parse_report(const std::string& out) {
  Reported r;
  const auto at = out.find("SigIgn:");
  if (at == std::string::npos) return r;
  const auto line_end = out.find('\n', at);
  r.ignored = std::strtoull(out.substr(at + 7, line_end - at - 7).c_str(), nullptr, 16);
  r.soft_limit = out.substr(line_end + 1);
  return r;
}

bool ignores(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1u; }

TEST_P(StartedStateTest, TheProcessOutlivesItsSurroundingsAndItsProgramsStartAsItDid) {
  const StartedCase& c = GetParam();
  const testing::ChildOutput ran = run_in_child({}, [&] { prepare_then_start_a_program(c); });
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  ASSERT_TRUE(ran.out.starts_with("survived, soft limit raised: yes\n")) << ran.out;
  const Reported program = parse_report(ran.out);
  EXPECT_FALSE(ignores(program.ignored, SIGPIPE)) << ran.out;
  EXPECT_EQ(ignores(program.ignored, SIGHUP), c.hangup_ignored_at_start) << ran.out;
  // posix_spawn cannot give the limit back.
  if (!c.posix_spawn) {
    EXPECT_EQ(program.soft_limit, std::to_string(kStartedSoftLimit) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, StartedStateTest,
                         ::testing::Values(StartedCase{"ForkAndExec", false, false},
                                           StartedCase{"ForkAndExecUnderNohup", true, false},
                                           StartedCase{"PosixSpawn", false, true},
                                           StartedCase{"PosixSpawnUnderNohup", true, true}),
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
