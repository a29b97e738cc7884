// Replays the kept fuzz corpus (seeds and what the fuzzer found) as an ordinary test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash_server/fuzz/server_fuzz_case.h"
#include "test_support/files.h"

namespace vamu::fuzz {
namespace {

TEST(CrashServerFuzzCorpus, EveryCaseHolds) {
  const std::string dir = FUZZ_CORPUS_DIR;
  const auto names = vamu::testing::list_dir(dir);
  ASSERT_FALSE(names.empty()) << "no corpus in " << dir;
  for (const auto& name : names) {
    const std::string bytes = vamu::testing::read_file(dir + "/" + name);
    EXPECT_EQ(run_server_fuzz_case(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), "")
        << name;
  }
}

}  // namespace
}  // namespace vamu::fuzz
