// Replays the kept fuzz corpus (seeds and what the fuzzer found) as an ordinary test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "crash_server/fuzz/server_fuzz_case.h"

namespace vamu::fuzz {
namespace {

TEST(CrashServerFuzzCorpus, EveryCaseHolds) {
  std::size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    EXPECT_EQ(run_server_fuzz_case(data), "") << entry.path();
    ++cases;
  }
  EXPECT_GT(cases, 0u);
}

}  // namespace
}  // namespace vamu::fuzz
