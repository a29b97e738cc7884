// Replays the kept fuzz inputs through the record readers: every input found while fuzzing and
// every input that once failed stays a regression case. The JSON reader's inputs are replayed
// too: they reach the records' handling of every kind of value.
#include <gtest/gtest.h>

#include "crash_context/fuzz/context_properties.h"
#include "test_support/fuzz_inputs.h"

namespace vamu {
namespace {

class FuzzCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzCorpusTest, EveryInputKeepsTheReaderProperties) {
  for (const auto& input : testing::fuzz_inputs(GetParam())) {
    EXPECT_EQ(fuzz::check_context_properties(input.bytes), "") << input.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, FuzzCorpusTest, ::testing::Values("crash_context", "json_reader"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vamu
