// File mappings hold the file's bytes, refuse what is not a regular file without blocking,
// survive the replacement of the file by a rename and its cutting short in place, and tell
// files only root can change.
#include "base/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/testing/file_test_fixture.h"

namespace vamu {
namespace {

class MappedFileTest : public FileTest {
 protected:
  static std::string text(const MappedFile& file) {
    return std::string(reinterpret_cast<const char*>(file.data()), file.size());
  }
};

TEST_F(MappedFileTest, HoldsTheBytesAndKeepsThemAcrossMovesAndRenames) {
  std::string content(3 * 4096 + 17, 'x');  // several pages, the last one partly
  content[4096] = 'y';
  const std::string path = make_file("font", content);
  auto mapped = MappedFile::map(path);
  ASSERT_TRUE(mapped) << mapped.error().text;
  EXPECT_EQ(text(*mapped), content);

  // The package manager's update: a new file renamed over the old name.
  const std::string next = make_file("font.new", "replacement");
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(text(*mapped), content);

  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(mapped->size(), 0u);
  EXPECT_EQ(text(moved), content);
  moved = *MappedFile::map(path);
  EXPECT_EQ(text(moved), "replacement");

  auto empty = MappedFile::map(make_file("empty", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(empty->bytes().empty());
}

TEST_F(MappedFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = dir_ + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", zero_link.c_str()), 0);

  auto r = MappedFile::map(fifo);  // a blocking open would never return here
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (FileReadError{0, std::string(kNotRegularFileText)}));
  r = MappedFile::map(zero_link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum, 0);
  r = MappedFile::map(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum, EISDIR);
  r = MappedFile::map(dir_ + "/missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (FileReadError{ENOENT, "No such file or directory (os error 2)"}));
}

TEST_F(MappedFileTest, TellsFilesThatOnlyRootCanChange) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool only_root;
  };
  const std::vector<Case> cases = {
      {"root, read-only for others", 0, 0644, true}, {"root, read-only for all", 0, 0444, true},
      {"root, group-writable", 0, 0664, false},      {"root, writable by others", 0, 0646, false},
      {"another user's", 65534, 0644, false},
  };
  for (const auto& c : cases) {
    const std::string path = make_file(c.name, "bytes");
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0) << c.name;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
    auto mapped = MappedFile::map(path);
    ASSERT_TRUE(mapped) << c.name;
    EXPECT_EQ(mapped->only_root_can_change(), c.only_root) << c.name;
    EXPECT_EQ(text(*mapped), "bytes") << c.name;
  }
}

// The file is cut short in place while mapped (a copy written over it, a log-style truncation):
// the pages past its new end read as zeros, and the process lives on.
TEST_F(MappedFileTest, PagesCutOffAfterMappingReadAsZeros) {
  const std::string content(4 * 4096, 'f');
  const std::string path = make_file("font", content);
  EXPECT_EXIT(
      {
        auto mapped = MappedFile::map(path);
        if (!mapped) _exit(2);
        if (::truncate(path.c_str(), 100) != 0) _exit(3);
        const auto bytes = mapped->bytes();
        // Before the fault, and again once the lost page is stood in for.
        const bool head = std::all_of(bytes.begin(), bytes.begin() + 100,
                                      [](std::uint8_t b) { return b == 'f'; });
        const bool tail =
            std::all_of(bytes.begin() + 4096, bytes.end(), [](std::uint8_t b) { return b == 0; });
        _exit(head && tail ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MappedFileTest, AFullTableOfMappingsRefusesOneMoreUntilOneEnds) {
  const std::string path = make_file("font", "bytes");
  std::vector<MappedFile> mapped;
  for (std::size_t i = 0; i < MappedFile::kMaxMappedFiles; ++i) {
    auto one = MappedFile::map(path);
    ASSERT_TRUE(one) << i << ": " << one.error().text;
    mapped.push_back(std::move(*one));
  }
  auto refused = MappedFile::map(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().errnum, ENOMEM);
  mapped.pop_back();
  auto again = MappedFile::map(path);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(text(*again), "bytes");
}

// How a process ends by a SIGBUS left to the action in place before the handler: the signal's
// default, or in a sanitizer build the sanitizer's own report.
#ifdef __SANITIZE_ADDRESS__
const auto kEndedByBusError = ::testing::ExitedWithCode(1);
constexpr const char* kBusErrorReport = "AddressSanitizer: BUS";
#else
const auto kEndedByBusError = ::testing::KilledBySignal(SIGBUS);
constexpr const char* kBusErrorReport = "";
#endif

// A SIGBUS that is no lost page of a mapped file still ends the process as it would have.
TEST_F(MappedFileTest, AnyOtherBusErrorStillEndsTheProcess) {
  const std::string path = make_file("other", std::string(2 * 4096, 'o'));
  const std::string ours = make_file("ours", "bytes");
  EXPECT_EXIT(
      {
        auto mapped = MappedFile::map(ours);  // the handler is in place
        if (!mapped) _exit(2);
        const int fd = ::open(path.c_str(), O_RDONLY);
        void* other = ::mmap(nullptr, 2 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        if (other == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) _exit(3);
        const volatile char* byte = static_cast<const char*>(other) + 4096;
        _exit(*byte == 0 ? 5 : 6);
      },
      kEndedByBusError, kBusErrorReport);
  EXPECT_EXIT(
      {
        auto mapped = MappedFile::map(ours);
        if (!mapped) _exit(2);
        ::raise(SIGBUS);
        _exit(0);
      },
      kEndedByBusError, kBusErrorReport);
}

}  // namespace
}  // namespace vamu
