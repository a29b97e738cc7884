// The pid rules of the monitor's kills, against real processes. Pids that must never be
// signalled are checked through the predicate only: kill(-1, SIGKILL) as root would take
// every process of the machine with it.
#include "vamu-reporter/src/monitor/kill_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vamu {
namespace {

struct PidCase {
  std::uint32_t pid;
  bool killable;
};

void PrintTo(const PidCase& c, std::ostream* os) { *os << c.pid; }

class KillablePid : public ::testing::TestWithParam<PidCase> {};

TEST_P(KillablePid, OnlyRealProcessIds) {
  EXPECT_EQ(is_killable_pid(GetParam().pid), GetParam().killable) << GetParam().pid;
}

INSTANTIATE_TEST_SUITE_P(Pids, KillablePid,
                         ::testing::Values(PidCase{0, false}, PidCase{1, true}, PidCase{4242, true},
                                           PidCase{2147483647u, true}, PidCase{2147483648u, false},
                                           PidCase{4294967295u, false}),
                         [](const auto& info) { return "pid" + std::to_string(info.param.pid); });

pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

TEST(KillApp, KillsARunningProcess) {
  const pid_t child = start_sleeper();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(kill_app(static_cast<std::uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(KillApp, ProcessAlreadyGoneIsNoError) {
  const pid_t child = start_sleeper();
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(kill_app(static_cast<std::uint32_t>(child)));
}

TEST(KillApp, PidZeroSignalsNobody) {
  // In a process group of its own, a kill of pid 0 would end the child itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    ::_exit(kill_app(0) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vamu
