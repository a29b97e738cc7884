// Replays the fuzz corpora through the record readers: every input found while fuzzing stays a
// regression case.
#include <gtest/gtest.h>

#include <string>

#include "crash_context/fuzz/context_properties.h"
#include "test_support/files.h"

namespace vamu {
namespace {

class FuzzCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzCorpusTest, EveryInputKeepsTheReaderProperties) {
  const std::string dir = GetParam();
  const auto names = testing::list_dir(dir);
  ASSERT_FALSE(names.empty()) << "no corpus in " << dir;
  for (const auto& name : names) {
    EXPECT_EQ(fuzz::check_context_properties(testing::read_file(dir + "/" + name)), "") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, FuzzCorpusTest,
                         ::testing::Values(VAMU_CONTEXT_CORPUS_DIR, VAMU_JSON_CORPUS_DIR));

}  // namespace
}  // namespace vamu
