// Crash-context files on a real file system: names, the private directory and its checks,
// atomic replacement, failures that keep the old file, reading back.
#include "crash_context/crash_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "crash_context/crash_context_json.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 54321;

CrashContext sample(CrashMode mode = CrashMode::Crash) {
  CrashContext c;
  c.mode = mode;
  c.message = "Vamu 崩溃了";
  c.app_pid = 77;
  c.machine_id = "m";
  c.app_path = "/opt/vamu/vamu";
  c.app_version = "1.0.0";
  c.telemetry_enabled = true;
  c.dsn = "https://k@example.com/1";
  c.timestamp = "2024-05-01T10:00:00Z";
  c.state = CrashState::Collecting;
  return c;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory per test, and TMPDIR and the working directory restored afterwards.
class CrashFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vamu-crash-files-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    if (const char* t = std::getenv("TMPDIR")) old_tmpdir_ = t;
    old_cwd_ = fs::current_path();
    ::umask(022);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void use_tmpdir(const fs::path& p) { ::setenv("TMPDIR", p.c_str(), 1); }
  static bool is_root() { return ::geteuid() == 0; }
  static std::string own_dir_name() { return "vamu-crash-reporter-" + std::to_string(::geteuid()); }

  fs::path root_;
  std::optional<std::string> old_tmpdir_;
  fs::path old_cwd_;
};

TEST_F(CrashFilesTest, TempWriteCreatesPrivateDirectoriesAndNamesTheFile) {
  const fs::path tmp = root_ / "missing" / "tmp";
  use_tmpdir(tmp);
  const auto path = write_temp_crash_context(sample(CrashMode::Panic));
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(*path, tmp / "vamu-crash-reporter" / ("panic-" + std::to_string(::getpid()) + ".json"));
  EXPECT_EQ(mode_of(root_ / "missing"), 0700u);
  EXPECT_EQ(mode_of(tmp), 0700u);
  EXPECT_EQ(mode_of(tmp / "vamu-crash-reporter"), 0700u);
  const std::string text = slurp(*path);
  EXPECT_EQ(text, serialize_crash_context(sample(CrashMode::Panic)));
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(names_in(tmp / "vamu-crash-reporter"), std::vector<std::string>{path->filename()});
  const auto back = read_crash_context(*path);
  ASSERT_TRUE(back.has_value()) << back.error().joined();
  EXPECT_EQ(*back, sample(CrashMode::Panic));
}

TEST_F(CrashFilesTest, ShutdownTimeoutFileNameHasAHyphen) {
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample(CrashMode::ShutdownTimeout));
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(path->filename(), "shutdown-timeout-" + std::to_string(::getpid()) + ".json");
  EXPECT_NE(slurp(*path).find("\"mode\": \"shutdown_timeout\""), std::string::npos);
}

TEST_F(CrashFilesTest, EmptyTmpdirIsTheWorkingDirectory) {
  fs::current_path(root_);
  use_tmpdir("");
  const auto path = write_temp_crash_context(sample());
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(*path,
            fs::path("vamu-crash-reporter") / ("crash-" + std::to_string(::getpid()) + ".json"));
  EXPECT_TRUE(fs::is_regular_file(root_ / *path));
}

TEST_F(CrashFilesTest, OpenDirectoryOfOursIsSetBackToOwnerOnly) {
  const fs::path dir = root_ / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  use_tmpdir(root_);
  ASSERT_TRUE(write_temp_crash_context(sample()).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(CrashFilesTest, ForeignSharedDirectoryFallsBackToPerUserDirectory) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path shared = root_ / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOtherUid, kOtherUid), 0);
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample());
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(path->parent_path(), root_ / own_dir_name());
  EXPECT_EQ(mode_of(root_ / own_dir_name()), 0700u);
  EXPECT_TRUE(names_in(shared).empty()) << "nothing may be written into another user's directory";
  EXPECT_EQ(read_crash_context(*path).value(), sample());
}

// The usual case on a desktop: the other user's monitor made the shared directory with mode
// 0700, so this user cannot even open it.
TEST_F(CrashFilesTest, UnreadableSharedDirectoryOfAnotherUserFallsBack) {
  if (!is_root()) GTEST_SKIP() << "needs root to write as another user";
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);  // the other user must reach the directory below
  const fs::path tmp = root_ / "shared-tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  const fs::path shared = tmp / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);  // root's own private directory
  use_tmpdir(tmp);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
    const auto path = write_temp_crash_context(sample());
    if (!path) ::_exit(3);
    const fs::path expected = tmp / ("vamu-crash-reporter-" + std::to_string(kOtherUid)) /
                              ("crash-" + std::to_string(::getpid()) + ".json");
    ::_exit(*path == expected && read_crash_context(*path).value_or(CrashContext{}) == sample()
                ? 0
                : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no setuid, 3: write failed, 4: wrong path or text";
  const fs::path own = tmp / ("vamu-crash-reporter-" + std::to_string(kOtherUid));
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(names_in(shared).empty());
}

TEST_F(CrashFilesTest, ForeignSharedAndPerUserDirectoriesAreRefused) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a directory to another user";
  for (const fs::path& dir : {root_ / "vamu-crash-reporter", root_ / own_dir_name()}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
  }
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample());
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().joined(), (root_ / own_dir_name()).string() + " belongs to another user");
  EXPECT_TRUE(names_in(root_ / own_dir_name()).empty());
}

TEST_F(CrashFilesTest, SymbolicLinkOfOursInPlaceOfTheDirectoryIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, root_ / "vamu-crash-reporter");
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample());
  ASSERT_FALSE(path.has_value());
  // Opened as a directory without following links, a link is "not a directory".
  EXPECT_EQ(path.error().joined(), "Not a directory (os error 20)");
  EXPECT_TRUE(names_in(elsewhere).empty());
}

TEST_F(CrashFilesTest, ForeignSymbolicLinkInPlaceOfTheDirectoryFallsBack) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a link to another user";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = root_ / "vamu-crash-reporter";
  fs::create_directory_symlink(elsewhere, link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUid, kOtherUid), 0);
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample());
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(path->parent_path(), root_ / own_dir_name());
  EXPECT_TRUE(names_in(elsewhere).empty());
}

TEST_F(CrashFilesTest, RegularFileWhereTheTemporaryDirectoryShouldBe) {
  std::ofstream(root_ / "file") << "x";
  use_tmpdir(root_ / "file");
  const auto path = write_temp_crash_context(sample());
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().joined(), "Not a directory (os error 20)");
}

TEST_F(CrashFilesTest, RewriteReplacesWholeFileAndLeavesNoReplacementFile) {
  const fs::path target = root_ / "crash-4242.json";
  CrashContext first = sample();
  first.backtrace = std::string(100000, 'b');
  ASSERT_TRUE(write_crash_context(first, target).has_value());
  CrashContext second = sample();
  second.state = CrashState::Ready;
  second.dump_path = "/x.dmp";
  ASSERT_TRUE(write_crash_context(second, target).has_value());
  EXPECT_EQ(slurp(target), serialize_crash_context(second));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"crash-4242.json"});
}

// Keeps a resource limit and a signal disposition for the scope of a test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(CrashFilesTest, FailedWriteKeepsTheOldContent) {
  const fs::path target = root_ / "crash-1.json";
  ASSERT_TRUE(write_crash_context(sample(), target).has_value());
  const std::string before = slurp(target);
  CrashContext big = sample();
  big.backtrace = std::string(1 << 20, 'x');
  {
    // Like a full disk: the file system refuses bytes part-way through the text.
    FileSizeLimit limit(4096);
    const auto written = write_crash_context(big, target);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().joined(), "File too large (os error 27)");
  }
  EXPECT_EQ(slurp(target), before);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"crash-1.json"});
}

TEST_F(CrashFilesTest, ReplacementFileThatCannotBeCreatedKeepsTheOldContent) {
  const fs::path target = root_ / "crash-2.json";
  ASSERT_TRUE(write_crash_context(sample(), target).has_value());
  const std::string before = slurp(target);
  fs::create_directory(root_ / "crash-2.json.tmp");
  const auto written = write_crash_context(sample(CrashMode::Panic), target);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), "Is a directory (os error 21)");
  EXPECT_EQ(slurp(target), before);
}

TEST_F(CrashFilesTest, ReplacementFileIsNeverFollowedThroughALink) {
  const fs::path target = root_ / "crash-3.json";
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, root_ / "crash-3.json.tmp");
  const auto written = write_crash_context(sample(), target);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(CrashFilesTest, TargetDirectoryReachedThroughALinkIsRefused) {
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  const auto written = write_crash_context(sample(), root_ / "link" / "crash-4.json");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), "Not a directory (os error 20)");
  EXPECT_TRUE(names_in(root_ / "real").empty());
}

TEST_F(CrashFilesTest, TargetDirectoryOfAnotherUserIsRefused) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path dir = root_ / "theirs";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
  const auto written = write_crash_context(sample(), dir / "crash-5.json");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), dir.string() + " belongs to another user");
  EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(CrashFilesTest, MissingTargetDirectory) {
  const auto written = write_crash_context(sample(), root_ / "none" / "crash-6.json");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), "No such file or directory (os error 2)");
}

TEST_F(CrashFilesTest, ReaderNeverSeesAPartialFile) {
  const fs::path target = root_ / "crash-7.json";
  CrashContext a = sample();
  a.backtrace = std::string(300000, 'a');
  CrashContext b = sample();
  b.state = CrashState::Ready;
  b.backtrace = std::string(200000, 'b');
  ASSERT_TRUE(write_crash_context(a, target).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> write_failures{0};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      if (!write_crash_context(i % 2 ? a : b, target)) ++write_failures;
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    const auto got = read_crash_context(target);
    ASSERT_TRUE(got.has_value()) << got.error().joined();
    ASSERT_TRUE(*got == a || *got == b);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(write_failures, 0);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"crash-7.json"});
}

struct ReadFailureCase {
  std::string name;
  std::string content;  // written to the file; "<dir>" makes a directory, "<none>" nothing
  std::string error;
};

class ReadFailureTest : public CrashFilesTest,
                        public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailureTest, ReportsTheErrorTextAlone) {
  const fs::path path = root_ / "ctx.json";
  const std::string& content = GetParam().content;
  if (content == "<dir>") {
    fs::create_directory(path);
  } else if (content != "<none>") {
    std::ofstream(path, std::ios::binary) << content;
  }
  const auto got = read_crash_context(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().joined(), GetParam().error);
  EXPECT_TRUE(got.error().causes().empty());
}

const std::string kValid = serialize_crash_context(sample());

INSTANTIATE_TEST_SUITE_P(
    Files, ReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"Missing", "<none>", "No such file or directory (os error 2)"},
        ReadFailureCase{"Directory", "<dir>", "Is a directory (os error 21)"},
        ReadFailureCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        ReadFailureCase{"SecondValue", kValid + "\n{}", "trailing characters at line 17 column 1"},
        ReadFailureCase{"OtherByte", kValid + " ;", "trailing characters at line 16 column 3"},
        ReadFailureCase{"Cut", kValid.substr(0, 40),
                        "EOF while parsing a string at line 3 column 19"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CrashFilesTest, TrailingWhitespaceReads) {
  const fs::path path = root_ / "ctx.json";
  std::ofstream(path, std::ios::binary) << kValid << " \t\r\n\n";
  const auto got = read_crash_context(path);
  ASSERT_TRUE(got.has_value()) << got.error().joined();
  EXPECT_EQ(*got, sample());
}

TEST(ReplacementPathTest, ReplacesTheLastExtension) {
  EXPECT_EQ(replacement_path("/tmp/d/crash-4242.json"), fs::path("/tmp/d/crash-4242.json.tmp"));
  EXPECT_EQ(replacement_path("a.b.json"), fs::path("a.b.json.tmp"));
  EXPECT_EQ(replacement_path("dir.x/noext"), fs::path("dir.x/noext.json.tmp"));
  EXPECT_EQ(replacement_path(".hidden"), fs::path(".hidden.json.tmp"));
  EXPECT_EQ(replacement_path("report.txt"), fs::path("report.json.tmp"));
}

}  // namespace
}  // namespace vamu
