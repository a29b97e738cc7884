#include "base/proc_stat.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support/case_name.h"

namespace vamu {
namespace {

// A stat line as the kernel writes it (52 fields), with the fields read given and the
// others fixed: user and system time 7 and 8, start 5, text at 4194304, stack at 140737488.
std::string stat_line(std::string_view comm, std::string_view state, std::string_view ppid,
                      std::string_view start) {
  return "4000 (" + std::string(comm) + ") " + std::string(state) + " " + std::string(ppid) +
         " 4000 4000 0 -1 4194304 100 0 0 0 7 8 0 0 20 0 1 0 " + std::string(start) +
         " 10000 300 18446744073709551615 4194304 4196000 140737488 0 0 0 0 0 0 0 0 0 17 3 0 0"
         " 0 0 0 4210000 4211000 4212000 140737489 140737490 140737490 140737491 0\n";
}

ProcStat expected(char state, pid_t ppid, std::uint64_t start) {
  return ProcStat{state, ppid, 7, 8, start, 4194304, 140737488};
}

struct StatCase {
  const char* name;
  std::string text;
  std::optional<ProcStat> expected;
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class ProcStatParseTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(ProcStatParseTest, Parses) {
  EXPECT_EQ(parse_proc_stat(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProcStatParseTest,
    ::testing::Values(
        StatCase{"plain", stat_line("app", "S", "1", "123456"), expected('S', 1, 123456)},
        // A name may hold spaces, parentheses and what looks like the next fields.
        StatCase{"tricky_name", stat_line("a) Z 99 (b", "R", "77", "5"), expected('R', 77, 5)},
        StatCase{"newline_in_name", stat_line("a\n)x", "Z", "2", "9"), expected('Z', 2, 9)},
        StatCase{"empty_name", stat_line("", "D", "3", "0"), expected('D', 3, 0)},
        StatCase{"no_paren", "4000 app S 1 2 3", std::nullopt},
        StatCase{"cut_before_start_stack",
                 "4000 (app) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24",
                 std::nullopt},
        StatCase{"state_not_one_char", stat_line("app", "SS", "1", "5"), std::nullopt},
        StatCase{"ppid_not_a_number", stat_line("app", "S", "x1", "5"), std::nullopt},
        StatCase{"start_not_a_number", stat_line("app", "S", "1", "-5"), std::nullopt},
        StatCase{"empty", "", std::nullopt}),
    vamu::testing::RowName());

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

// Fields of the status file by name, also for a process whose name looks like a field line.
TEST(ProcStatusTest, ReadsFieldsByName) {
  // A newline in the name would make it a line of its own before the real "Uid:".
  ASSERT_EQ(prctl(PR_SET_NAME, "x\nUid:\t77 77"), 0);
  const pid_t self = ::getpid();
  const std::string uid = std::to_string(::getuid());
  const auto uids = read_proc_status_field(self, "Uid");
  ASSERT_TRUE(uids);
  EXPECT_TRUE(uids->starts_with(uid + "\t" + std::to_string(::geteuid()))) << *uids;
  const auto name = read_proc_status_field(self, "Name");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "x\\nUid:\t77 77") << "the kernel escapes a newline in the name";
  const auto peak = read_proc_status_field(self, "VmHWM");
  ASSERT_TRUE(peak);
  EXPECT_TRUE(peak->ends_with(" kB")) << *peak;
  EXPECT_FALSE(read_proc_status_field(self, "Vm"));  // a prefix of a name is no name
  EXPECT_FALSE(read_proc_status_field(self, "NoSuchField"));
  ASSERT_EQ(prctl(PR_SET_NAME, "base_test"), 0);
}

TEST(ProcPathTest, NamesProcessAndThreadFiles) {
  EXPECT_EQ(proc_path(12, "maps"), "/proc/12/maps");
  EXPECT_EQ(task_path(12, 34, "stat"), "/proc/12/task/34/stat");
}

}  // namespace
}  // namespace vamu
