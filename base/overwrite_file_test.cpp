// Writing over a file in place: the whole new text lands on the same file, and nothing found
// at the name that someone else could have put there, or could still write, is written
// through. (Running out of space part-way is played on a real full file system in the
// crash-context tests.)
#include "base/overwrite_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "base/file_io.h"
#include "base/testing/file_test_fixture.h"
#include "base/unique_fd.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/other_user.h"
#include "test_support/small_fs.h"

namespace vamu {
namespace {

class OverwriteFileTest : public FileTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    dir_fd_ = UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd_.valid());
  }
  struct stat status(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::lstat((temp_ / name).c_str(), &st), 0) << name;
    return st;
  }
  std::string content(const std::string& name) const {
    return read_file(temp_ / name).value_or("<unreadable>");
  }

  UniqueFd dir_fd_;
};

TEST_F(OverwriteFileTest, LongerAndShorterTextsReplaceTheWholeContentOfTheSameFile) {
  make_file("f", "collecting, some words");
  const ino_t inode = status("f").st_ino;
  for (const std::string text : {"ready, a longer text than the first one was", "short", ""}) {
    ASSERT_TRUE(overwrite_file_at(dir_fd_.get(), "f", text, 1000).has_value()) << text;
    EXPECT_EQ(content("f"), text);
    EXPECT_EQ(status("f").st_ino, inode) << "written where it stands";
  }
}

struct RefusalCase {
  std::string name;
  std::function<void(const std::string& dir, const std::string& path)> plant;
  int error;
  bool needs_root = false;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OverwriteRefusal : public OverwriteFileTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OverwriteRefusal, WritesNothingThrough) {
  const RefusalCase& c = GetParam();
  if (c.needs_root && !testing::can_act_as_other_user()) GTEST_SKIP() << "needs root";
  const std::string victim = make_file("victim", "keep me");
  const std::string target = temp_ / "target";
  c.plant(dir_, target);
  ::alarm(20);  // a blocking open of a FIFO fails the test instead of hanging it
  const auto written = overwrite_file_at(dir_fd_.get(), "target", "forged", 1000);
  ::alarm(0);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), c.error) << os_error_text(written.error());
  EXPECT_EQ(content("victim"), "keep me");
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_NE(content("target"), "forged");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, OverwriteRefusal,
    ::testing::Values(
        RefusalCase{"Missing", [](auto&, auto&) {}, ENOENT},
        RefusalCase{"Link",
                    [](const std::string& dir, const std::string& path) {
                      ASSERT_EQ(::symlink((dir + "/victim").c_str(), path.c_str()), 0);
                    },
                    ELOOP},
        RefusalCase{"SecondName",
                    [](const std::string& dir, const std::string& path) {
                      ASSERT_EQ(::link((dir + "/victim").c_str(), path.c_str()), 0);
                    },
                    EMLINK},
        RefusalCase{
            "Fifo",
            [](auto&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            EPERM},
        RefusalCase{
            "Directory",
            [](auto&, const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
            EISDIR},
        RefusalCase{"AnotherUsersFile",
                    [](auto&, const std::string& path) {
                      testing::write_file(path, "theirs");
                      ASSERT_EQ(::chown(path.c_str(), testing::kOtherUid, testing::kOtherUid), 0);
                    },
                    EPERM, true},
        // Others may enter the directory and may write the file: one of them may hold it open.
        RefusalCase{"WritableByOthersInAnOpenDirectory",
                    [](const std::string& dir, const std::string& path) {
                      testing::write_file(path, "ours");
                      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
                      ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
                    },
                    EPERM},
        RefusalCase{"OldContentPastTheBound",
                    [](auto&, const std::string& path) {
                      testing::write_file(path, std::string(1001, 'o'));
                    },
                    EFBIG}),
    vamu::testing::RowName());

// A write that stops part-way (here at the file-size limit, where a full disk would stop it on
// a file system that cannot reserve blocks) puts the old content back.
TEST_F(OverwriteFileTest, WriteThatStopsPartWayPutsTheOldContentBack) {
  const std::string old(1000, 'o');
  make_file("f", old);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const sighandler_t saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto written = overwrite_file_at(dir_fd_.get(), "f", std::string(10000, 'n'), 100000);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), EFBIG);
  EXPECT_EQ(content("f"), old);
}

// A rewrite that the full file system refuses changes nothing at any moment: its room is
// asked for before a byte is written, so a reader watching the file (here through the
// kernel's own notices of modification) never sees a part of the new text.
TEST_F(OverwriteFileTest, RewriteRefusedForRoomNeverTouchesTheFile) {
  const std::filesystem::path small = temp_ / "small";
  std::filesystem::create_directory(small);
  const auto out = testing::run_in_child({}, [&] {
    if (auto refused = testing::mount_small_tmpfs(small, 2 * 4096)) {
      std::printf("skip: %s", refused->c_str());
      return;
    }
    const std::string old(3000, 'o');
    UniqueFd dir(::open(small.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::ofstream(small / "f") << old;
    if (!dir.valid()) ::_exit(3);
    {
      // The rest of the file system, to the last page.
      UniqueFd filler(::open((small / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string page(4096, 'f');
      while (::write(filler.get(), page.data(), page.size()) > 0) {
      }
    }
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.valid() || ::inotify_add_watch(watch.get(), (small / "f").c_str(), IN_MODIFY) < 0) {
      ::_exit(4);
    }
    const auto written = overwrite_file_at(dir.get(), "f", std::string(6000, 'n'), 100000);
    char events[4096];
    const ssize_t noticed = ::read(watch.get(), events, sizeof events);
    std::printf("%s\n%s\n%s\n", written ? "written" : os_error_text(written.error()).c_str(),
                noticed > 0 ? "modified" : "untouched",
                read_file((small / "f").string()).value_or("") == old ? "old" : "changed");
  });
  if (out.out.starts_with("skip: ")) GTEST_SKIP() << out.out;
  EXPECT_EQ(out.out, "No space left on device (os error 28)\nuntouched\nold\n") << out.err;
}

// The file's mode follows the umask; in a directory nobody else may enter it is not judged.
TEST_F(OverwriteFileTest, FileWritableByOthersInAPrivateDirectoryIsWritten) {
  make_file("f", "old");
  ASSERT_EQ(::chmod((temp_ / "f").c_str(), 0666), 0);
  ASSERT_TRUE(overwrite_file_at(dir_fd_.get(), "f", "new", 1000).has_value());
  EXPECT_EQ(content("f"), "new");
}

}  // namespace
}  // namespace vamu
