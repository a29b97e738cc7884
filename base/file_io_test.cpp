// Whole-file reads refuse what is not a regular file without blocking, keep to their bound,
// and read files that return little per read (as /proc does) completely.
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/file_test_fixture.h"
#include "base/unique_fd.h"

namespace vamu {
namespace {

using FileIoTest = FileTest;

TEST_F(FileIoTest, ReadsWholeFilesAndKeepsToTheBound) {
  const std::string big(200 * 1024 + 7, 'x');  // several reads of the stack buffer
  const std::string path = make_file("big", big);
  struct Case {
    std::size_t max;
    OverLimit over;
    bool ok;
    std::size_t size;
  } cases[] = {
      {big.size(), OverLimit::kFail, true, big.size()},  // exactly full is not too long
      {big.size() - 1, OverLimit::kFail, false, 0},
      {100, OverLimit::kTruncate, true, 100},
      {1 << 20, OverLimit::kTruncate, true, big.size()},
  };
  for (const Case& c : cases) {
    auto r = read_file(path, {c.max, c.over});
    ASSERT_EQ(r.has_value(), c.ok) << c.max;
    if (c.ok) {
      EXPECT_EQ(*r, big.substr(0, c.size));
    } else {
      EXPECT_EQ(r.error().errnum, EFBIG);
      EXPECT_EQ(r.error().text, "File too large (os error 27)");
    }
  }
  EXPECT_EQ(read_file(make_file("empty", "")).value(), "");
}

// Binary files (fonts, dumps) come back byte for byte, a NUL and high bytes included.
TEST_F(FileIoTest, ReadsBinaryFilesWhole) {
  std::string binary(70 * 1024, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const std::string path = make_file("binary", binary);
  auto bytes = read_file(path);
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(*bytes, binary);
}

TEST_F(FileIoTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = dir_ + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);

  auto r = read_file(fifo);  // a blocking open would never return here
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (FileReadError{0, std::string(kNotRegularFileText)}));
  r = read_file(zero_link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum, 0);
  r = read_file(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum, EISDIR);
  r = read_file(dir_ + "/missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum, ENOENT);
}

TEST_F(FileIoTest, FollowsLinksUnlessAskedNotTo) {
  make_file("target", "hello");
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink("target", link.c_str()), 0);
  EXPECT_EQ(read_file(link).value(), "hello");
  UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(read_file_at(dir.get(), "target", {}, O_NOFOLLOW).value(), "hello");
  auto r = read_file_at(dir.get(), "link", {}, O_NOFOLLOW);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum, ELOOP);
}

TEST_F(FileIoTest, ReadsProcFilesWhoseSizeIsZero) {
  auto maps = read_file("/proc/self/maps", {16 << 20, OverLimit::kFail});
  ASSERT_TRUE(maps) << maps.error().text;
  EXPECT_NE(maps->find("[stack]"), std::string::npos);
  EXPECT_EQ(maps->back(), '\n');
}

TEST(WriteAllTest, ReportsTheErrorOfAFailedWrite) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd r(p[0]), w(p[1]);
  ASSERT_TRUE(write_all(w.get(), "abc").has_value());
  char buf[3];
  ASSERT_EQ(::read(r.get(), buf, 3), 3);
  r.reset();
  // Ignored for this write only: later tests in this process see the disposition it started
  // with.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto res = write_all(w.get(), "x");
  ::signal(SIGPIPE, previous);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), EPIPE);
}

// More pieces than one call takes, empty ones among them, through a pipe that takes only part
// of them at a time while a timer signal interrupts the writes (a blocking write interrupted
// after it has moved some bytes returns short): everything arrives, in order.
TEST(WriteAllTest, WritesEveryPieceAcrossShortWrites) {
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Each byte differs from its neighbours, so a piece resent from its start shows.
    if (i % 7 != 0) {
      for (int k = 0; k < i % 997; ++k) text += static_cast<char>('a' + (i + k) % 26);
    }
    texts.push_back(text);
    expected += text;
  }
  std::vector<iovec> pieces;
  for (auto& t : texts) pieces.push_back(iovec{t.data(), t.size()});
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd r(p[0]), w(p[1]);
  ASSERT_GT(::fcntl(w.get(), F_SETPIPE_SZ, 4096), 0);
  std::string got;
  std::thread reader([&] {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);  // the writer takes the interruptions
    char buf[1000];
    ssize_t n;
    while ((n = ::read(r.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  struct sigaction sa {
  }, old_sa{};
  sa.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &old_sa), 0);  // no SA_RESTART
  const itimerval every{{0, 200}, {0, 200}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  const auto written = write_all(w.get(), std::span<iovec>(pieces));
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old_sa, nullptr);
  w.reset();
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);

  std::string one = "x";
  iovec single{one.data(), one.size()};
  const auto refused = write_all(r.get(), std::span<iovec>(&single, 1));  // a read end
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EBADF);
}

// A write in place changes those bytes only and leaves the position where it was, so writing
// can go on at the end; a descriptor without positions gets its error.
TEST_F(FileIoTest, WriteInPlaceKeepsThePosition) {
  const std::string path = make_file("in_place", "0123456789");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_END), 10);
  ASSERT_TRUE(write_all_at(fd.get(), "ab", 3).has_value());
  ASSERT_TRUE(write_all(fd.get(), "tail").has_value());
  EXPECT_EQ(read_file(path).value_or(""), "012ab56789tail");

  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd r(p[0]), w(p[1]);
  const auto refused = write_all_at(w.get(), "x", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ESPIPE);
}

TEST_F(FileIoTest, StampTellsVersionsApart) {
  const std::string path = make_file("f", "one");
  const auto first = file_stamp(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(file_stamp(path), first);
  EXPECT_EQ(first->size, 3);
  // Replaced by a rename (how our writers publish), even with the same size: a new inode.
  const std::string next = make_file("g", "two");
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
  const auto second = file_stamp(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_NE(second->inode, first->inode);
  EXPECT_EQ(file_stamp(dir_ + "/none"), std::nullopt);
}

}  // namespace
}  // namespace vamu
