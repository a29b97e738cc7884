// Replays the fuzz target's kept inputs: every input found while fuzzing and every input that
// once failed stays a regression case.
#include <gtest/gtest.h>

#include "json/fuzz/reader_properties.h"
#include "test_support/fuzz_inputs.h"

namespace vamu::json {
namespace {

TEST(FuzzCorpusTest, EveryInputKeepsTheReaderProperties) {
  for (const auto& input : vamu::testing::fuzz_inputs("json_reader")) {
    EXPECT_EQ(fuzz::check_reader_properties(input.bytes), "") << input.name;
  }
}

}  // namespace
}  // namespace vamu::json
