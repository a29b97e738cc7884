// The owned descriptor closes exactly what it owns, once, and hands ownership over on move.
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace vamu {
namespace {

// Checks ownership by asking the kernel, through fcntl, whether a raw descriptor number is still
// open after its owner was reset, moved, released or destroyed. Later opens reuse freed numbers,
// so a check that one is closed has to come before the next open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesOnDestructionAndReset) {
  const int raw = open_null();
  ASSERT_GE(raw, 0);
  { UniqueFd fd(raw); }
  EXPECT_FALSE(is_open(raw));

  const int first = open_null();
  const int second = open_null();
  UniqueFd fd(first);
  EXPECT_EQ(fd.reset(second), 0);
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(second));
  EXPECT_EQ(fd.get(), second);
  EXPECT_EQ(fd.reset(), 0);
  EXPECT_FALSE(is_open(second));
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(fd.reset(), 0);  // nothing owned: nothing closed
}

TEST(UniqueFdTest, MoveHandsOverOwnership) {
  const int raw = open_null();
  UniqueFd a(raw);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);

  const int other = open_null();
  UniqueFd c(other);
  c = std::move(b);  // closes what c owned
  EXPECT_FALSE(is_open(other));
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFdTest, ReleaseKeepsTheDescriptorOpen) {
  const int raw = open_null();
  {
    UniqueFd fd(raw);
    EXPECT_EQ(fd.release(), raw);
    EXPECT_FALSE(static_cast<bool>(fd));
  }
  // The owner's destructor has run by now and found -1, so raw is left for the test to close.
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFdTest, ResetReportsAFailedClose) {
  UniqueFd fd(1000000);  // not an open descriptor
  // Cleared so that the EBADF below can only come from this close.
  errno = 0;
  EXPECT_EQ(fd.reset(), -1);
  EXPECT_EQ(errno, EBADF);
  // The number is given up even when close fails, so the destructor does not try it again.
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace vamu
