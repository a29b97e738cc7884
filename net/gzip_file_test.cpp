// The gzip member of a file made in pieces: read back by zlib, its header as the service
// expects it, its length known before the first byte, and a file that changes between the
// measure and the read ends the member early as a failure rather than give a broken one.
#include "net/gzip_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "net/testing/test_support.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

using testing::TempDir;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

struct Content {
  const char* name;
  std::function<std::string()> make;
};

void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

// Reads a source to its end in pieces of `piece` bytes.
std::string read_all(ByteSource& source, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  while (const std::size_t n = source.read(buffer)) out.append(buffer.data(), n);
  return out;
}

class GzipFileTest : public ::testing::TestWithParam<Content> {
 protected:
  UniqueFd open_file(const std::string& content) {
    const std::string path = dir_.file("data");
    testing::write_file(path, content);
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  TempDir dir_;
};

TEST_P(GzipFileTest, IsTheMemberOfTheFileWithTheLengthMeasured) {
  const std::string content = GetParam().make();
  // Pieces of odd sizes, smaller and larger than the compressor's own.
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{65536 + 3}}) {
    SCOPED_TRACE(piece);
    auto file = GzipFile::measure(open_file(content));
    ASSERT_TRUE(file) << file.error().joined();
    const std::string member = read_all(*file, piece);
    EXPECT_FALSE(file->failed());
    EXPECT_EQ(member.size(), file->size());
    // 1F 8B, deflate, no flags, modification time 0, extra flags 0, operating system 255.
    ASSERT_GE(member.size(), 18u);
    EXPECT_EQ(member.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_TRUE(testing::gunzip(member) == content) << "the member does not hold the file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, GzipFileTest,
    ::testing::Values(Content{"Empty", [] { return std::string(); }},
                      Content{"Small", [] { return std::string("MDMP and a little more"); }},
                      Content{"Incompressible", [] { return random_bytes(3 << 20, 1); }},
                      Content{"MostlyZeros",
                              [] { return std::string(5 << 20, '\0') + random_bytes(1000, 2); }}),
    vamu::testing::RowName());

// A pipe cannot be read twice: its member is kept from the measure.
TEST(GzipFilePipeTest, APipeIsReadOnce) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  UniqueFd read_end(p[0]), write_end(p[1]);
  const std::string content = random_bytes(300 * 1024, 3);
  std::thread writer([&] {
    ASSERT_TRUE(write_all(write_end.get(), content).has_value());
    write_end.reset();
  });
  auto file = GzipFile::measure(std::move(read_end));
  writer.join();
  ASSERT_TRUE(file) << file.error().joined();
  const std::string member = read_all(*file, 4096);
  EXPECT_FALSE(file->failed());
  EXPECT_EQ(member.size(), file->size());
  EXPECT_TRUE(testing::gunzip(member) == content);
}

struct Change {
  const char* name;
  std::function<void(const std::string& path)> change;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class GzipFileChangedTest : public ::testing::TestWithParam<Change> {};

TEST_P(GzipFileChangedTest, EndsEarlyAsAFailure) {
  TempDir dir;
  const std::string path = dir.file("data");
  testing::write_file(path, random_bytes(1 << 20, 4));
  auto file = GzipFile::measure(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_TRUE(file) << file.error().joined();
  GetParam().change(path);
  const std::string member = read_all(*file, 65536);
  EXPECT_TRUE(file->failed());
  EXPECT_LT(member.size(), file->size()) << "a member of the measured length went out";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GzipFileChangedTest,
    ::testing::Values(Change{"Grew",
                             [](const std::string& path) {
                               UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
                               ASSERT_TRUE(write_all(fd.get(), random_bytes(4096, 5)));
                             }},
                      Change{"Shrank",
                             [](const std::string& path) {
                               ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
                             }}),
    vamu::testing::RowName());

TEST(GzipFileErrorTest, AReadErrorIsTheSystemsText) {
  TempDir dir;
  auto file = GzipFile::measure(UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().joined(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vamu
