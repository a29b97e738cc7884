// The dump's file reads: bounded, cut off at the bound, never blocked by a FIFO planted
// where a file was expected, and their errors name the file.
#include "minidump_writer/proc_files.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "minidump_writer/testing/test_processes.h"

namespace vamu {
namespace {

using testing::TempDir;

TEST(ReadProcFileTest, KeepsTheFirstBytesUpToTheBound) {
  TempDir dir;
  const std::string path = dir.path() + "/big";
  std::string content;
  for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + "\n";
  std::ofstream(path) << content;

  for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                          content.size(), content.size() + 1, std::size_t{8} << 20}) {
    SCOPED_TRACE(max);
    auto read = read_proc_file(path, max);
    ASSERT_TRUE(read) << read.error().joined();
    EXPECT_EQ(*read, content.substr(0, max));
  }
}

TEST(ReadProcFileTest, ProcFilesLongerThanOneReadAreWhole) {
  // /proc hands out about a page per read: a status file is short, the memory map of a
  // process with many regions is not.
  std::vector<void*> regions;
  for (int i = 0; i < 600; ++i) {
    // Alternating protections keep the kernel from merging neighbours.
    void* p =
        ::mmap(nullptr, 4096, i % 2 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    regions.push_back(p);
  }
  auto maps = read_proc_file("/proc/self/maps", 8 << 20);
  ASSERT_TRUE(maps) << maps.error().joined();
  EXPECT_GT(maps->size(), 600u * 40);
  EXPECT_EQ(maps->back(), '\n');
  EXPECT_GE(parse_maps(*maps).size(), 600u);
  for (void* p : regions) ::munmap(p, 4096);
}

TEST(ReadProcFileTest, FailuresNameTheFileAndNeverBlock) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.path() + "/missing",
       "cannot read " + dir.path() + "/missing: No such file or directory (os error 2)"},
      {fifo, "cannot read " + fifo + ": not a regular file"},
      {dir.path(), "cannot read " + dir.path() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto read = read_proc_file(c.path, 4096);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().joined(), c.error);
  }
}

}  // namespace
}  // namespace vamu
