// Temporary files are always new (an entry found at a name is never opened), and a
// replacement either lands whole or leaves the target and the directory as they were.
#include "base/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/testing/file_test_fixture.h"
#include "base/unique_fd.h"

namespace vamu {
namespace {

// Runs the creation and replacement functions against real entries in a fresh directory, opened as
// dir_fd_ for the calls and reached by path for the checks. Injected suffix sources make name
// collisions predictable, while the replacement tests use the random default. The umask is shared
// by the whole process, so SetUp fixes it and TearDown puts the old one back.
class TempFileTest : public FileTest {
 protected:
  void SetUp() override {
    dir_fd_ = UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd_.valid());
    // With 022 the mode checks hold in any environment: 0666 & ~022 is 0644.
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }
  std::vector<std::string> names() const { return testing::list_dir(dir_); }
  std::string content(const std::string& name) const {
    return read_file(temp_ / name).value_or("<unreadable>");
  }

  UniqueFd dir_fd_;
  mode_t old_umask_ = 0;
};

TEST_F(TempFileTest, TakenNamesAreSkippedNeverOpened) {
  make_file("t.A", "planted");
  // Opening a FIFO for writing blocks while it has no reader, so touching this entry would show as
  // a hang.
  ASSERT_EQ(::mkfifo((dir_ + "/t.B").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("t.A", (dir_ + "/t.C").c_str()), 0);
  // Three taken suffixes, then a free one; at() throws if a fifth is drawn.
  const std::vector<std::string> draws = {"A", "B", "C", "D"};
  std::size_t next = 0;
  auto temp = create_temp_file_at(dir_fd_.get(), "t.", 0666, [&] { return draws.at(next++); });
  ASSERT_TRUE(temp.has_value()) << temp.error();
  EXPECT_EQ(temp->name, "t.D");
  ASSERT_TRUE(write_all(temp->fd.get(), "ours").has_value());
  temp->fd.reset();
  EXPECT_EQ(content("t.A"), "planted");
  EXPECT_EQ(content("t.D"), "ours");
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ + "/t.D").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TempFileTest, GivesUpWhenEveryNameIsTaken) {
  make_file("t.X", "");
  // The constant suffix collides on each attempt, so the call ends through its attempt limit.
  auto temp = create_temp_file_at(dir_fd_.get(), "t.", 0600, [] { return std::string("X"); });
  ASSERT_FALSE(temp.has_value());
  EXPECT_EQ(temp.error(), EEXIST);
}

TEST_F(TempFileTest, RandomSuffixesAreSixAlphanumericsAndDiffer) {
  const std::string a = random_temp_suffix();
  const std::string b = random_temp_suffix();
  EXPECT_EQ(a.size(), 6u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isalnum(c) != 0; }));
  // 62^6 is about 57 billion, so two equal draws by chance are negligible.
  EXPECT_NE(a, b);
}

TEST_F(TempFileTest, ReplacementLandsWholeAndLeavesNothingElse) {
  make_file("target", "old");
  // Whatever sits at a fixed temporary name is not ours and plays no part.
  ASSERT_EQ(::mkfifo((dir_ + "/target.tmp").c_str(), 0666), 0);
  ASSERT_TRUE(replace_file_at(dir_fd_.get(), "target", "target.tmp.", "new", 0666).has_value());
  EXPECT_EQ(content("target"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"target", "target.tmp"}));
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ + "/target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TempFileTest, FailedRenameRemovesTheTemporaryFile) {
  // Renaming a regular file over a directory fails with EISDIR, and only after the data has been
  // written and closed, so this reaches the cleanup step.
  ASSERT_EQ(::mkdir((dir_ + "/target").c_str(), 0700), 0);
  make_file("target/inside", "x");
  auto replaced = replace_file_at(dir_fd_.get(), "target", "target.tmp.", "new", 0666);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), EISDIR);
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace vamu
