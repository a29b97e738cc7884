// Dump file names and their creation: the time stem, the extension rule of the sweep, and
// a second dump in the same second that must not touch the first.
#include "vamu-reporter/src/monitor/dump_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "test_support/case_name.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/monitor/dump_file_name.h"

namespace vamu {
namespace {
using namespace std::chrono;

// One time and the stem expected for it; name becomes the test's suffix and leads the text that
// PrintTo gives in failures.
struct StemCase {
  const char* name;
  sys_seconds when;
  const char* stem;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it in place of the
// struct's raw bytes.
void PrintTo(const StemCase& c, std::ostream* os) { *os << c.name << " " << c.stem; }

class DumpFileStem : public ::testing::TestWithParam<StemCase> {};

TEST_P(DumpFileStem, IsTheUtcSecond) {
  EXPECT_EQ(dump_file_stem(GetParam().when), GetParam().stem);
}

// The stem has room for four year digits, so the rows sit on both sides of that range: years 0 and
// 9999 still give digits, while 10000 and -1 give "unknown". MidYear shows the layout: 2024-05-01
// 10:02:03 becomes 20240501-100203, zero-padded. LastSecondBeforeEpoch covers a negative count of
// seconds.
INSTANTIATE_TEST_SUITE_P(
    Times, DumpFileStem,
    ::testing::Values(StemCase{"Epoch", sys_days{1970y / 1 / 1}, "19700101-000000"},
                      StemCase{"MidYear", sys_days{2024y / 5 / 1} + 10h + 2min + 3s,
                               "20240501-100203"},
                      StemCase{"LastSecondOfAYear", sys_days{2024y / 12 / 31} + 23h + 59min + 59s,
                               "20241231-235959"},
                      StemCase{"LastSecondBeforeEpoch",
                               sys_days{1969y / 12 / 31} + 23h + 59min + 59s, "19691231-235959"},
                      StemCase{"YearZero", sys_days{0y / 1 / 1}, "00000101-000000"},
                      StemCase{"LastSecondOfYear9999",
                               sys_days{9999y / 12 / 31} + 23h + 59min + 59s, "99991231-235959"},
                      StemCase{"Year10000IsUnknown", sys_days{10000y / 1 / 1}, "unknown"},
                      StemCase{"BeforeYearZeroIsUnknown", sys_days{year{-1} / 12 / 31}, "unknown"}),
    vamu::testing::RowName());

struct NameCase {
  const char* name;
  bool is_dump;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DumpFileNameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(DumpFileNameRule, ExtensionIsDmpInAnyCase) {
  EXPECT_EQ(is_dump_file_name(GetParam().name), GetParam().is_dump) << GetParam().name;
}

// A name needs something before its last dot: ".dmp" is all stem and has no extension, while
// "..dmp" has the stem "." and counts. Only the last extension matters, so "a.b.dmp" passes and
// "x.dmp.bak" does not.
INSTANTIATE_TEST_SUITE_P(Names, DumpFileNameRule,
                         ::testing::Values(NameCase{"x.dmp", true}, NameCase{"x.DMP", true},
                                           NameCase{"x.Dmp", true}, NameCase{"a.b.dmp", true},
                                           NameCase{"..dmp", true}, NameCase{"x.dmp.bak", false},
                                           NameCase{"dmp", false}, NameCase{".dmp", false},
                                           NameCase{"x.dmpx", false}, NameCase{"x.dm", false},
                                           NameCase{"x.", false}, NameCase{"xdmp", false}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, and these file names contain dots.
                           return vamu::testing::case_name(info.param.name);
                         });

// Gives an empty string for a file that cannot be opened, so a comparison with expected content
// fails instead of throwing.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UmaskZero : public ::testing::Test {
 protected:
  // With no umask, a file created 0666 less the umask would be world-readable.
  void SetUp() override { old_ = ::umask(0); }
  // The umask belongs to the whole process: left at 0, it would carry over into later tests.
  void TearDown() override { ::umask(old_); }
  mode_t old_ = 0;
};

TEST_F(UmaskZero, NewDumpIsPrivateAndCloseOnExec) {
  const vamu::testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  auto created = create_dump_file(dir, "20240501-100000");
  ASSERT_TRUE(created) << created.error().joined();
  EXPECT_EQ(created->path(), dir / "20240501-100000.dmp");
  struct stat st {};
  ASSERT_EQ(::fstat(created->fd(), &st), 0);
  // The mask 07777 drops the file type but keeps setuid, setgid and sticky, so those must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // Without the flag, a program started by exec would inherit the open dump.
  EXPECT_TRUE(::fcntl(created->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::write(created->fd(), "MDMP", 4), 4);
  created->close();
  EXPECT_EQ(read_all(created->path()), "MDMP");
}

// Names are tried in order: the first dump takes the plain stem, the second gets -2, the link
// occupies -3, and so the third gets -4.
TEST(CreateDumpFile, SameSecondTakesAFreshNameAndLeavesTheOtherDumpAlone) {
  const vamu::testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  const std::string stem = "20240501-100000";
  auto first = create_dump_file(dir, stem);
  ASSERT_TRUE(first);
  ASSERT_EQ(::write(first->fd(), "first dump", 10), 10);
  first->close();
  // Something else already holds the third name: a link to a file that must stay as it is.
  std::ofstream(dir / "victim") << "victim";
  // The link's target exists, so a creation that followed it would open the victim itself instead
  // of passing the name by.
  std::filesystem::create_symlink(dir / "victim", dir / (stem + "-3.dmp"));

  // Both stay open until their paths are checked: a name is taken as soon as its file exists, not
  // once it is closed.
  auto second = create_dump_file(dir, stem);
  auto third = create_dump_file(dir, stem);
  ASSERT_TRUE(second);
  ASSERT_TRUE(third);
  EXPECT_EQ(second->path(), dir / (stem + "-2.dmp"));
  EXPECT_EQ(third->path(), dir / (stem + "-4.dmp"));
  second->close();
  third->close();
  EXPECT_EQ(read_all(first->path()), "first dump");
  EXPECT_EQ(read_all(dir / "victim"), "victim");
  // The suffixed name must still satisfy the extension rule, or it would not be recognised as a
  // dump.
  EXPECT_TRUE(is_dump_file_name(second->path().filename().string()));
}

TEST(CreateDumpFile, DirectoryThatIsAFileFailsWithTheCreationMessage) {
  const vamu::testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  std::ofstream(dir / "crashes") << "not a directory";
  // A path below a regular file fails with ENOTDIR, 20 on Linux. That is not a name collision, so
  // the error carries the plain name without a numbered suffix.
  auto created = create_dump_file(dir / "crashes", "unknown");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().joined(), "failed to create dump file at " +
                                          (dir / "crashes" / "unknown.dmp").string() +
                                          ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace vamu
