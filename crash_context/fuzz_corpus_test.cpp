// Replays the fuzz corpora through the record readers: every input found while fuzzing stays a
// regression case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "crash_context/fuzz/context_properties.h"

namespace vamu {
namespace {

class FuzzCorpusTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzCorpusTest, EveryInputKeepsTheReaderProperties) {
  const std::filesystem::path dir = GetParam();
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(fuzz::check_context_properties(bytes.str()), "") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u) << "no corpus in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Corpora, FuzzCorpusTest,
                         ::testing::Values(VAMU_CONTEXT_CORPUS_DIR, VAMU_JSON_CORPUS_DIR));

}  // namespace
}  // namespace vamu
