// Replays the kept fuzz inputs (what the fuzzer found and what once failed) as an ordinary test.
#include <gtest/gtest.h>

#include <vector>

#include "crash_server/fuzz/server_fuzz_case.h"
#include "test_support/fuzz_inputs.h"

namespace vamu::fuzz {
namespace {

TEST(CrashServerFuzzCorpus, EveryCaseHolds) {
  for (const auto& input : vamu::testing::fuzz_inputs("crash_server")) {
    const std::vector<std::uint8_t> bytes(input.bytes.begin(), input.bytes.end());
    EXPECT_EQ(run_server_fuzz_case(bytes), "") << input.name;
  }
}

}  // namespace
}  // namespace vamu::fuzz
