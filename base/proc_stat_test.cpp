#include "base/proc_stat.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vamu {
namespace {

// Fields 5 to 21 of a real line, between the parent pid and the start time.
constexpr std::string_view kMiddle = " 4000 4000 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 ";

std::string stat_line(std::string_view comm, std::string_view state, std::string_view ppid,
                      std::string_view start) {
  return "4000 (" + std::string(comm) + ") " + std::string(state) + " " + std::string(ppid) +
         std::string(kMiddle) + std::string(start) + " 10000 300 18446744073709551615\n";
}

struct StatCase {
  const char* name;
  std::string text;
  std::optional<ProcStat> expected;
};

class ProcStatParseTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(ProcStatParseTest, Parses) {
  EXPECT_EQ(parse_proc_stat(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProcStatParseTest,
    ::testing::Values(
        StatCase{"plain", stat_line("app", "S", "1", "123456"), ProcStat{'S', 1, 123456}},
        // A name may hold spaces, parentheses and what looks like the next fields.
        StatCase{"tricky_name", stat_line("a) Z 99 (b", "R", "77", "5"), ProcStat{'R', 77, 5}},
        StatCase{"newline_in_name", stat_line("a\n)x", "Z", "2", "9"), ProcStat{'Z', 2, 9}},
        StatCase{"empty_name", stat_line("", "D", "3", "0"), ProcStat{'D', 3, 0}},
        StatCase{"no_paren", "4000 app S 1 2 3", std::nullopt},
        StatCase{"cut_before_start_time",
                 "4000 (app) S 1" + std::string(kMiddle.substr(0, kMiddle.size() - 3)),
                 std::nullopt},
        StatCase{"state_not_one_char", stat_line("app", "SS", "1", "5"), std::nullopt},
        StatCase{"ppid_not_a_number", stat_line("app", "S", "x1", "5"), std::nullopt},
        StatCase{"start_not_a_number", stat_line("app", "S", "1", "-5"), std::nullopt},
        StatCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcStatTest, ReadsThisProcessAndAThreadWithAHostileName) {
  const auto self = read_proc_stat(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_GT(self->start_ticks, 0u);
  EXPECT_TRUE(thread_alive(::getpid(), ::getpid()));

  // The thread's name imitates the end of the name field and a zombie state.
  char old_name[16] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, old_name), 0);
  ASSERT_EQ(::prctl(PR_SET_NAME, "x) Z 1 (y"), 0);
  const auto renamed = read_task_stat(::getpid(), static_cast<pid_t>(::syscall(SYS_gettid)));
  ::prctl(PR_SET_NAME, old_name);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->state, 'R');
  EXPECT_EQ(renamed->ppid, ::getppid());
}

TEST(ProcStatTest, AZombieIsNotAliveAndAReapedProcessIsGone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie, until the wait below.
  std::optional<ProcStat> stat;
  for (int i = 0; i < 500; ++i) {
    stat = read_proc_stat(child);
    if (stat && stat->state == 'Z') break;
    ::usleep(10'000);
  }
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->state, 'Z');
  EXPECT_EQ(stat->ppid, ::getpid());
  EXPECT_FALSE(thread_alive(child, child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(read_proc_stat(child));
  EXPECT_FALSE(thread_alive(child, child));
}

TEST(ProcPathTest, NamesProcessAndThreadFiles) {
  EXPECT_EQ(proc_path(12, "maps"), "/proc/12/maps");
  EXPECT_EQ(task_path(12, 34, "stat"), "/proc/12/task/34/stat");
}

}  // namespace
}  // namespace vamu
