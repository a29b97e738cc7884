// A file is trusted only when nobody but its user can have put it there. The planted cases are
// planted for real by another user: a child that drops to uid 65534.
#include "base/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "base/unique_fd.h"
#include "test_support/files.h"
#include "test_support/other_user.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

using testing::run_as_other_user;

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);  // the other user must reach the directory
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  }

  testing::TempDir temp_;
  const std::string base_ = temp_.path();
  const std::string dir_ = temp_ / "d";
};

TEST_F(PrivateFileTest, ReadsAFileOfOursInAPrivateDirectory) {
  testing::write_file(dir_ + "/f", "hello");
  EXPECT_EQ(read_private_file(dir_ + "/f", {}).value(), "hello");
  // The directory may be reached through a link: the checks are on what it leads to.
  ASSERT_EQ(::symlink(dir_.c_str(), (base_ + "/link").c_str()), 0);
  EXPECT_EQ(read_private_file(base_ + "/link/f", {}).value(), "hello");
  // The file's own mode follows the umask and is not judged.
  testing::write_file(dir_ + "/g", "x");
  ASSERT_EQ(::chmod((dir_ + "/g").c_str(), 0666), 0);
  EXPECT_EQ(read_private_file(dir_ + "/g", {}).value(), "x");
}

TEST_F(PrivateFileTest, RefusesWhatIsNotAPlainFileWithoutBlocking) {
  ::alarm(20);  // a blocking open of the FIFO would otherwise hang the test
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir_ + "/zero").c_str()), 0);
  testing::write_file(dir_ + "/real", "x");
  ASSERT_EQ(::symlink("real", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  testing::write_file(dir_ + "/big", std::string(1001, 'b'));
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"fifo", "not a regular file"},
      {"zero", "Too many levels of symbolic links (os error 40)"},
      {"link", "Too many levels of symbolic links (os error 40)"},
      {"sub", "Is a directory (os error 21)"},
      {"none", "No such file or directory (os error 2)"},
      {"big", "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    auto r = read_private_file(dir_ + "/" + c.name, {1000, OverLimit::kFail});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, c.text) << c.name;
  }
  ::alarm(0);
}

TEST_F(PrivateFileTest, RefusesADirectoryOthersMayWrite) {
  testing::write_file(dir_ + "/f", "x");
  for (mode_t mode : {0770, 0702, 01777}) {
    ASSERT_EQ(::chmod(dir_.c_str(), mode), 0);
    auto r = read_private_file(dir_ + "/f", {});
    ASSERT_FALSE(r.has_value()) << std::oct << mode;
    EXPECT_EQ(r.error().text, dir_ + " is writable by other users");
  }
}

// `--context /tmp/nope.json`: the missing file is the news, not the shared /tmp.
TEST_F(PrivateFileTest, MissingFileSaysSoWhateverTheDirectory) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  } cases[] = {{"shared", 01777, ::geteuid()}, {"foreign", 0755, testing::kOtherUid}};
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && !testing::can_act_as_other_user()) continue;
    const std::string dir = base_ + "/" + c.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    testing::write_file(dir + "/present", "x");
    auto missing = read_private_file(dir + "/nope.json", {});
    ASSERT_FALSE(missing.has_value()) << c.name;
    EXPECT_EQ(missing.error().errnum, ENOENT) << c.name;
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)") << c.name;
    // A file that is there is still refused for its directory.
    auto present = read_private_file(dir + "/present", {});
    ASSERT_FALSE(present.has_value()) << c.name;
    EXPECT_EQ(present.error().text, c.owner == ::geteuid() ? dir + " is writable by other users"
                                                           : dir + " belongs to another user")
        << c.name;
  }
}

// The attack: while our directory was open to everyone, another user planted the file. Our
// later tightening of the directory to 0700 does not make their file ours.
TEST_F(PrivateFileTest, RefusesAFilePlantedByAnotherUser) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string planted = dir_ + "/f";
  ASSERT_EQ(run_as_other_user([&] {
              UniqueFd fd(::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
              return fd.valid() && write_all(fd.get(), "forged").has_value() ? 0 : 1;
            }),
            0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  auto r = read_private_file(planted, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().errnum, 0);
  EXPECT_EQ(r.error().text, planted + " belongs to another user");
}

TEST_F(PrivateFileTest, RefusesADirectoryOfAnotherUser) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  const std::string theirs = base_ + "/theirs";
  ASSERT_EQ(::chmod(base_.c_str(), 0777), 0);
  ASSERT_EQ(run_as_other_user([&] {
              if (::mkdir(theirs.c_str(), 0755) != 0) return 1;
              UniqueFd fd(::open((theirs + "/f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
              return fd.valid() ? 0 : 2;
            }),
            0);
  auto r = read_private_file(theirs + "/f", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, theirs + " belongs to another user");
}

}  // namespace
}  // namespace vamu
