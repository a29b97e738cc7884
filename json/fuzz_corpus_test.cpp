// Replays the fuzz target's corpus: every input found while fuzzing stays a regression case.
#include <gtest/gtest.h>

#include <string>

#include "json/fuzz/reader_properties.h"
#include "test_support/files.h"

namespace vamu::json {
namespace {

TEST(FuzzCorpusTest, EveryInputKeepsTheReaderProperties) {
  const std::string dir = VAMU_JSON_CORPUS_DIR;
  const auto names = vamu::testing::list_dir(dir);
  ASSERT_FALSE(names.empty()) << "no corpus in " << dir;
  for (const auto& name : names) {
    EXPECT_EQ(fuzz::check_reader_properties(vamu::testing::read_file(dir + "/" + name)), "")
        << name;
  }
}

}  // namespace
}  // namespace vamu::json
