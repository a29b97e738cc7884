#include "base/boot_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support/child_process.h"

namespace vamu {
namespace {

// A real process started between two readings of the clock: its start, read from /proc in
// clock ticks, lies between them (the earlier one rounded down to a tick).
TEST(BootClockTest, AProcessStartsBetweenTheReadingsAroundItsStart) {
  const std::uint64_t tick = 1'000'000'000u / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const std::uint64_t before = boot_clock_now_ns().value();
  auto child = testing::ChildProcess::spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(child) << child.error().joined();
  const std::uint64_t after = boot_clock_now_ns().value();
  const auto started = process_start_boot_ns(child->pid());
  ASSERT_TRUE(started);
  EXPECT_GE(*started + tick, before);
  EXPECT_LE(*started, after);
}

TEST(BootClockTest, AProcessThatIsGoneHasNoStart) {
  auto child = testing::ChildProcess::spawn({"/bin/true"});
  ASSERT_TRUE(child) << child.error().joined();
  const pid_t pid = child->pid();
  ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(30)));
  EXPECT_FALSE(process_start_boot_ns(pid));
}

}  // namespace
}  // namespace vamu
