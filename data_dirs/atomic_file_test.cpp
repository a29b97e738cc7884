/*
 * Runs file replacements in a real temporary directory and checks the resulting content, the
 * permission bits and the names left behind. Several cases go through the fixture's replace(),
 * which does begin, write and commit in one go. The collision and abandonment cases hold the
 * object themselves, to choose its suffixes or to look at the directory before it is destroyed.
 * The umask belongs to the whole process, so the fixture pins it for each test and restores it
 * afterwards.
 */
#include "data_dirs/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <set>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

using testing::list_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class AtomicFileTest : public ::testing::Test {
 protected:
  // The exact modes asserted below depend on this mask: 0666 & ~022 = 0644 and 0777 & ~022 = 0755.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  // Uses lstat so that a symbolic link still sitting at the path is reported as a link and not as
  // the file it points to.
  static struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  // An early return after a failed write destroys `file` uncommitted, which removes its temporary
  // file.
  static Status replace(const std::string& target, const std::string& content) {
    auto file = AtomicFileReplacement::begin(target);
    if (!file) return fail(file.error());
    if (auto w = file->write(content); !w) return w;
    return file->commit();
  }

  TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicFileTest, CreatesMissingDirectoriesAndLeavesOnlyTheTarget) {
  const std::string target = dir_ / "a/b/file.json";
  ASSERT_TRUE(replace(target, "first").has_value());
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(list_dir(dir_ / "a/b"), std::vector<std::string>{"file.json"});
  EXPECT_EQ(lstat_of(dir_ / "a").st_mode & 07777, 0755u);  // 0777 less the umask
  EXPECT_EQ(lstat_of(target).st_mode & 07777, 0644u);      // 0666 less the umask

  ASSERT_TRUE(replace(target, "second, longer content").has_value());
  EXPECT_EQ(read_file(target), "second, longer content");
  EXPECT_EQ(list_dir(dir_ / "a/b"), std::vector<std::string>{"file.json"});
}

TEST_F(AtomicFileTest, RelativeTargetInWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  // A target without a slash has an empty parent, so begin() opens "." instead. The status is
  // checked only after changing back, so that a failed assertion cannot leave later tests in this
  // directory.
  const auto status = replace("plain.json", "x");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(status.has_value()) << status.error().joined();
  EXPECT_EQ(read_file(dir_ / "plain.json"), "x");
}

TEST_F(AtomicFileTest, KeepsModeOwnerAndGroupOfOldRegularFile) {
  const std::string target = dir_ / "marker.json";
  write_file(target, "old");
  // 0600 differs from the 0644 a fresh file gets here, so the check below passes only if the old
  // bits were copied.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  }

  ASSERT_TRUE(replace(target, "new").has_value());
  const auto st = lstat_of(target);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(AtomicFileTest, SymbolicLinkIsReplacedWithoutLendingItsMode) {
  const std::string elsewhere = dir_ / "elsewhere.json";
  write_file(elsewhere, "not ours");
  // Following the link would yield 0666 and copying the link's own mode 0777; both differ from the
  // expected 0644.
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0666), 0);
  const std::string target = dir_ / "marker.json";
  ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);

  ASSERT_TRUE(replace(target, "new").has_value());
  const auto st = lstat_of(target);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // the default, not the link's 0777
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(elsewhere), "not ours");
}

TEST_F(AtomicFileTest, CollidingTemporaryNamesAreDrawnAgain) {
  const std::string target = dir_ / "m.json";
  write_file(dir_ / ".m.json.AAAAAA", "someone else's");
  // Exclusive creation refuses a name held by a dangling link too, so the second suffix also
  // counts as taken.
  ASSERT_EQ(::symlink("/nonexistent", (dir_ / ".m.json.BBBBBB").c_str()), 0);
  std::deque<std::string> suffixes{"AAAAAA", "BBBBBB", "CCCCCC"};
  auto next = [&] {
    std::string s = suffixes.front();
    suffixes.pop_front();
    return s;
  };
  auto file = AtomicFileReplacement::begin(target, next);
  ASSERT_TRUE(file.has_value()) << file.error().joined();
  EXPECT_EQ(file->temp_name(), ".m.json.CCCCCC");
  ASSERT_TRUE(file->write("content").has_value());
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_file(target), "content");
  EXPECT_EQ(read_file(dir_ / ".m.json.AAAAAA"), "someone else's");
  EXPECT_EQ(list_dir(dir_.path()),
            (std::vector<std::string>{".m.json.AAAAAA", ".m.json.BBBBBB", "m.json"}));
}

TEST_F(AtomicFileTest, AbandonedReplacementRemovesTemporaryFileAndKeepsOld) {
  const std::string target = dir_ / "m.json";
  write_file(target, "old content");
  {
    auto file = AtomicFileReplacement::begin(target);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half").has_value());
    EXPECT_EQ(list_dir(dir_.path()).size(), 2u);
    // The move clears the source's pending_, so of the two destructors run at the end of this
    // scope only the one of `moved` unlinks the file.
    auto moved = std::move(*file);  // ownership of the temporary file moves with it
  }
  EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{"m.json"});
  EXPECT_EQ(read_file(target), "old content");
}

TEST(RandomTempSuffixTest, SixCharactersFromTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = random_temp_suffix();
    ASSERT_EQ(s.size(), 6u);
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  // Leaves room for up to nine chance repeats among the 200 draws.
  EXPECT_GT(seen.size(), 190u);  // random, not a fixed or cycling name
}

}  // namespace
}  // namespace vamu
