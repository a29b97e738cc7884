// Replays the fuzz target's corpus: every input found while fuzzing stays a regression case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/fuzz/reader_properties.h"

namespace vamu::json {
namespace {

TEST(FuzzCorpusTest, EveryInputKeepsTheReaderProperties) {
  const std::filesystem::path dir = VAMU_JSON_CORPUS_DIR;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(fuzz::check_reader_properties(bytes.str()), "") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u) << "no corpus in " << dir;
}

}  // namespace
}  // namespace vamu::json
