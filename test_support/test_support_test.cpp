// The shared helpers do what the tests built on them rely on: a program that overstays is
// killed and reported, outputs and exit statuses come back whole, and a temporary directory
// goes away with its content.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/fuzz_inputs.h"
#include "test_support/temp_dir.h"

namespace vamu::testing {
namespace {

using namespace std::chrono_literals;

// Checks the helpers against real shells, sleeping programs and temporary trees instead of mocks.
// Process tests compare output and wait status and use time bounds well apart from the programs'
// own run times; file tests build a small tree in a TempDir and look at what the helpers make of
// it. Fixtures that must abort are run as death tests, so the abort ends a child and not the test
// program.
TEST(RunProgramTest, CollectsBothOutputsAndTheStatus) {
  RunOptions options;
  options.env = {{"VAMU_TEST_WORD", "hello"}};
  auto r = run_program({"sh", "-c", "echo \"$VAMU_TEST_WORD\"; echo oops >&2; exit 3"}, options);
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(r->out, "hello\n");
  EXPECT_EQ(r->err, "oops\n");
  ASSERT_TRUE(WIFEXITED(r->wait_status));
  EXPECT_EQ(WEXITSTATUS(r->wait_status), 3);
}

TEST(RunProgramTest, AProgramThatOverstaysIsKilledAndReported) {
  RunOptions options;
  options.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  // The sleep lasts 20 s and the bound below is 10 s, so a run_program that merely waited for the
  // program to finish would fail the test.
  auto r = run_program({"sleep", "20"}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().joined(), "sleep did not end in time");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProgramTest, AMissingProgramFailsToStart) {
  auto r = run_program({"/nonexistent/vamu-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().joined().find("No such file or directory"), std::string::npos)
      << r.error().joined();
}

TEST(ChildProcessTest, ABoundedWaitFailsWhileTheChildRuns) {
  // exec puts sleep in the shell's place under the same pid, so the SIGTERM below reaches sleep
  // itself and no orphan keeps the output open.
  auto child = ChildProcess::spawn({"/bin/sh", "-c", "echo started; exec sleep 20"});
  ASSERT_TRUE(child) << child.error().joined();
  EXPECT_FALSE(child->wait_for_exit(50ms));
  EXPECT_TRUE(child->running());
  ::kill(child->pid(), SIGTERM);
  // The earlier wait that timed out must leave the child waitable, so this second one can still
  // collect its status.
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(child->read_stdout(), "started\n");
}

TEST(ChildProcessTest, AHeldChildRunsOnlyWhenReleasedWithItsOwnEnvironmentIntoAFile) {
  TempDir dir;
  const std::string out = dir / "out";
  const std::string started = dir / "started";
  ChildOptions options;
  // The shell creates `started` as its first act, which makes the file's existence the sign that
  // the program has run; "done" goes to standard output and so to `out`.
  options.argv = {"/bin/sh", "-c", "echo \"$VAMU_TEST_WORD|$HOME\" > " + started + "; echo done"};
  options.env = {{"VAMU_TEST_WORD", "held"}};
  options.only_env = true;
  options.out = std::filesystem::path(out);
  options.held = true;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child) << child.error().joined();
  // Gives a child that wrongly ignores `held` time to create the file; an immediate check could
  // pass by luck.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(child->running());
  EXPECT_FALSE(path_exists(started)) << "ran before it was released";
  child->release();
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_EQ(describe_status(*status), "exit 0");
  // HOME expands to nothing because only_env withholds the parent's variables.
  EXPECT_EQ(read_file(started), "held|\n");  // nothing but the given environment
  EXPECT_EQ(read_file(out), "done\n");
}

TEST(ChildProcessTest, AHeldChildThatIsNeverReleasedEndsWithItsOwner) {
  ChildOptions options;
  options.argv = {"/bin/true"};
  options.held = true;
  pid_t pid = -1;
  {
    // The inner scope destroys the child's owner before the check below.
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child) << child.error().joined();
    pid = child->pid();
  }
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts as
  // existing, so the child must have been reaped as well as ended.
  EXPECT_NE(::kill(pid, 0), 0) << "left behind";
}

TEST(RunInChildTest, TheEnvironmentChangesStayInTheChild) {
  ::setenv("VAMU_TEST_KEPT", "parent", 1);
  // One variable is removed and one added, so both branches of the environment loop run.
  const ChildOutput out =
      run_in_child({{"VAMU_TEST_KEPT", std::nullopt}, {"VAMU_TEST_NEW", "x"}}, [] {
        std::printf("%s|%s", std::getenv("VAMU_TEST_NEW"),
                    std::getenv("VAMU_TEST_KEPT") ? "set" : "unset");
        // The _exit that follows bypasses run_in_child's own flush, and the text would be lost
        // without this one.
        std::fflush(stdout);
        ::_exit(7);
      });
  // 7 can only come from the lambda: a body that returns gives 0, and a failed redirection 120.
  EXPECT_EQ(out.exit_status, 7);
  EXPECT_EQ(out.out, "x|unset");
  EXPECT_STREQ(std::getenv("VAMU_TEST_KEPT"), "parent");
  EXPECT_EQ(std::getenv("VAMU_TEST_NEW"), nullptr);
  ::unsetenv("VAMU_TEST_KEPT");
}

TEST(TempDirTest, IsRemovedWithItsContent) {
  std::string path;
  {
    const TempDir dir;
    path = dir.path();
    write_file(dir / "a/b/c.txt", "content");
    EXPECT_EQ(read_file(dir.file("a/b/c.txt")), "content");
    // Only the top level is listed, so the nested file shows up as "a" alone.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a"});
  }
  EXPECT_FALSE(path_exists(path));
}

TEST(FuzzInputsTest, ReadsTheCorpusAndTheRegressionsButNoPlaceholder) {
  const TempDir dir;
  // Written before "a", so that the order checked below has to come from sorting.
  write_file(dir / "t/corpus/b", "bb");
  write_file(dir / "t/corpus/a", "a");
  write_file(dir / "t/regressions/.gitkeep", "");
  write_file(dir / "t/regressions/overflow", "ooo");
  const auto inputs = fuzz_inputs_in(dir.path(), "t");
  // Four files give three inputs, as .gitkeep is skipped; corpus entries come before regressions.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].name, "corpus/a");
  EXPECT_EQ(inputs[1].name, "corpus/b");
  EXPECT_EQ(inputs[1].bytes, "bb");
  EXPECT_EQ(inputs[2].name, "regressions/overflow");
  EXPECT_EQ(inputs[2].bytes, "ooo");
}

// A folder lost in a move must stop the replay, not shrink it to nothing.
TEST(FuzzInputsDeathTest, MissingFolderOrEmptyCorpusIsABrokenFixture) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    const char* message;
  };
  // The first and last cases die in list_dir, whose message holds the folder's path; the middle
  // one gets past list_dir, finds only a dot file and dies on the empty corpus check.
  const Case cases[] = {
      {"no corpus", {"t/regressions/.gitkeep"}, "t/corpus"},
      {"empty corpus", {"t/corpus/.gitkeep", "t/regressions/.gitkeep"}, "no corpus in"},
      {"no regressions", {"t/corpus/a"}, "t/regressions"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    for (const char* f : c.files) write_file(dir / f, "x");
    EXPECT_DEATH(fuzz_inputs_in(dir.path(), "t"), c.message) << c.what;
  }
  // Goes through the data root fixed at build time, which the cases above replace with their own.
  EXPECT_DEATH(fuzz_inputs("no_such_target"), "no_such_target/corpus");
}

}  // namespace
}  // namespace vamu::testing
