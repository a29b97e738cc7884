// The request body that counts what the HTTP client takes.
#include "net/progress_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vamu {
namespace {

TEST(ProgressReaderTest, CountsEveryByteTakenAndEndsWithZero) {
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  ProgressReader reader("abcdefghij", sent);
  char buffer[4];
  std::string taken;
  std::vector<std::size_t> counts;
  while (const std::size_t n = reader.read(buffer)) {
    counts.push_back(n);
    taken.append(buffer, n);
    EXPECT_EQ(sent->load(), taken.size());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 2}));
  EXPECT_EQ(taken, "abcdefghij");
  EXPECT_EQ(reader.read(buffer), 0u);
  EXPECT_EQ(sent->load(), 10u);
  // The generic operations go through read and are counted too.
  ProgressReader again("xyz", sent);
  char two[2];
  ASSERT_TRUE(again.read_exact(two));
  EXPECT_FALSE(again.read_exact(two));
  EXPECT_EQ(sent->load(), 13u);
}

}  // namespace
}  // namespace vamu
