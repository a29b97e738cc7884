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
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "crash_context/crash_context_json.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/other_user.h"
#include "test_support/small_fs.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;

// An arbitrary numeric id, used as both user and group. It needs no account of its own, because
// chown, setgid and setuid take bare numbers.
constexpr uid_t kOtherUid = 54321;

// A newline ends a line rather than starting another, so "a\n" gives one entry and "\n" gives one
// empty entry. FullDiskTest relies on the latter: a write without an error prints an empty first
// line that must still count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What an attacker would put in place of a report: its own program, dump and service.
CrashContext forged_context();

// Two calls with the same mode give equal contexts, since nothing here comes from the clock or the
// running process. Tests therefore call it again for the expected value. The state is Collecting,
// so the first write of it holds kOutcomeRoom, and no dump path is set, which leaves that for the
// outcomes to add.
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

// A well-formed context that differs from sample() in state, program, dump path and service
// address. It would parse without error, so only comparing the contents can show that it took the
// place of the real one.
CrashContext forged_context() {
  CrashContext c = sample();
  c.state = CrashState::Ready;
  c.app_path = "/tmp/attacker/program";
  c.dump_path = "/home/victim/.ssh/id_ed25519";
  c.dsn = "https://k@attacker.example/1";
  return c;
}

// A missing file reads as an empty string, the same as an empty one, so callers compare with text
// that is not empty. Symbolic links are followed; tests that care about the entry itself use
// lstat.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the sticky
// and set-id bits: a directory left at 01777 would not pass for 0777.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory iteration has no defined order, which lets callers compare with a fixed
// list. A directory that does not exist throws instead of counting as empty.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps a resource limit and a signal disposition for the scope of a test.
class FileSizeLimit {
 public:
  // Only for a scope that writes little else: the limit holds for the whole process, so any file
  // it extends past `bytes` is affected.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with EFBIG instead, and the code under test has an error to handle.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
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

// A fresh directory per test, and TMPDIR and the working directory restored afterwards.
class CrashFilesTest : public ::testing::Test {
 protected:
  // mkdtemp makes the root with mode 0700 and our ownership, which write_crash_context asks of a
  // target's directory. The fixed umask makes modes predictable: mkdir with 0777 gives 0755, so
  // tests that need wider modes call chmod afterwards.
  void SetUp() override {
    char templ[] = "/tmp/vamu-crash-files-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    // Copied into a string because a later setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was not set, which differs from being set to "".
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
    // One test makes root_ the working directory, so the process moves back out before the tree is
    // removed.
    fs::current_path(old_cwd_);
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void use_tmpdir(const fs::path& p) { ::setenv("TMPDIR", p.c_str(), 1); }
  static bool is_root() { return ::geteuid() == 0; }
  // Uses the effective user id, the one that new files and directories get as owner.
  static std::string own_dir_name() { return "vamu-crash-reporter-" + std::to_string(::geteuid()); }
  // A temporary directory shared by every user (mode 01777), as /tmp is.
  fs::path shared_tmpdir() {
    // The root comes from mkdtemp with mode 0700. Adding search permission alone lets others pass
    // through to a path they know, without listing the root.
    EXPECT_EQ(::chmod(root_.c_str(), 0711), 0);  // other users must reach the directory below
    const fs::path tmp = root_ / "shared-tmp";
    EXPECT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    // A separate chmod because mkdir applies the umask: asking mkdir for 01777 under 022 would
    // drop the write permission of group and others.
    EXPECT_EQ(::chmod(tmp.c_str(), 01777), 0);
    return tmp;
  }
  // `dir` is a new "vamu-crash-reporter-<uid>-XXXXXX" in `parent`, ours, mode 0700.
  static void expect_fresh_private_dir(const fs::path& dir, const fs::path& parent) {
    EXPECT_EQ(dir.parent_path(), parent);
    // The name must be our per-user name, a hyphen and six letters or digits, which is what
    // mkdtemp puts in place of XXXXXX. A leftover literal suffix of other length, or the plain
    // per-user directory, does not match.
    EXPECT_TRUE(
        std::regex_match(dir.filename().string(), std::regex(own_dir_name() + "-[A-Za-z0-9]{6}")))
        << dir;
    struct stat st {};
    // With lstat, a link to a suitable directory fails the check below, since the link itself is
    // no directory.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  fs::path root_;
  std::optional<std::string> old_tmpdir_;
  fs::path old_cwd_;
};

TEST_F(CrashFilesTest, TempWriteCreatesPrivateDirectoriesAndNamesTheFile) {
  // Two levels are missing, so the write has to create parents as well as its own directory. Under
  // umask 022 a plain mkdir would leave them at 0755; the 0700 checks below show that the mode is
  // chosen on purpose.
  const fs::path tmp = root_ / "missing" / "tmp";
  use_tmpdir(tmp);
  const auto path = write_temp_crash_context(sample(CrashMode::Panic));
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(*path, tmp / "vamu-crash-reporter" / ("panic-" + std::to_string(::getpid()) + ".json"));
  EXPECT_EQ(mode_of(root_ / "missing"), 0700u);
  EXPECT_EQ(mode_of(tmp), 0700u);
  EXPECT_EQ(mode_of(tmp / "vamu-crash-reporter"), 0700u);
  const std::string text = slurp(*path);
  // Byte for byte, so the extra room held for a collecting context must not show in the file's
  // size or as padding after the closing brace.
  EXPECT_EQ(text, serialize_crash_context(sample(CrashMode::Panic)));
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  // The context is the only entry: the random temporary name it was written under has gone with
  // the rename.
  EXPECT_EQ(names_in(tmp / "vamu-crash-reporter"), std::vector<std::string>{path->filename()});
  const auto back = read_crash_context(*path);
  ASSERT_TRUE(back.has_value()) << back.error().joined();
  EXPECT_EQ(*back, sample(CrashMode::Panic));
}

// The two spellings differ on purpose: a hyphen in the file name and an underscore in the JSON
// value. Changing either one alone breaks this test.
TEST_F(CrashFilesTest, ShutdownTimeoutFileNameHasAHyphen) {
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample(CrashMode::ShutdownTimeout));
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(path->filename(), "shutdown-timeout-" + std::to_string(::getpid()) + ".json");
  EXPECT_NE(slurp(*path).find("\"mode\": \"shutdown_timeout\""), std::string::npos);
}

// An empty TMPDIR names no directory: the reports must not land wherever the monitor happens
// to have been started.
TEST_F(CrashFilesTest, EmptyTmpdirCountsAsUnset) {
  // The working directory becomes the empty root, so a path wrongly built from "" would leave a
  // visible entry there.
  fs::current_path(root_);
  use_tmpdir("");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  const auto path = write_temp_crash_context(sample());
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  // Only the grandparent is compared. The real /tmp is shared, so the report may land in either
  // the common directory or one of the per-user ones, depending on who made them.
  EXPECT_EQ(path->parent_path().parent_path(), fs::path("/tmp"));
  EXPECT_EQ(read_crash_context(*path).value(), sample());
  // This file lies outside root_, so TearDown would not remove it.
  fs::remove(*path);
  EXPECT_TRUE(names_in(root_).empty()) << "nothing in the working directory";
}

TEST_F(CrashFilesTest, OpenDirectoryOfOursIsSetBackToOwnerOnly) {
  const fs::path dir = root_ / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // Set by chmod because the umask would have cut a mode given to mkdir. The directory belongs to
  // us, so it is tightened and used, not passed over.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  use_tmpdir(root_);
  ASSERT_TRUE(write_temp_crash_context(sample()).has_value());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(CrashFilesTest, ForeignSharedDirectoryFallsBackToPerUserDirectory) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a directory to another user";
  const fs::path shared = root_ / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  // Root can write into this directory whatever its mode, so permission bits would not stop the
  // write. Only the check of the owner makes it move on to the per-user name.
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
  // The change of user cannot be undone within a process, so it happens in a child. The child
  // reports through its exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group. Exiting with _exit skips the exit handlers and stdio buffers inherited from the test
    // process.
    if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
    const auto path = write_temp_crash_context(sample());
    if (!path) ::_exit(3);
    // Built from the child's own user and process ids, since the child is the one that writes. A
    // failed read becomes an empty context below, which differs from sample() and so ends in
    // status 4.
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

TEST_F(CrashFilesTest, ForeignSharedAndPerUserDirectoriesFallBackToAFreshPrivateDirectory) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a directory to another user";
  // Takes both fixed names, which forces the third choice: a directory with a random name that
  // nobody could have made beforehand.
  for (const fs::path& dir : {root_ / "vamu-crash-reporter", root_ / own_dir_name()}) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
  }
  use_tmpdir(root_);
  std::vector<std::string> passed_over;
  const auto path = write_temp_crash_context(sample(), &passed_over);
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  expect_fresh_private_dir(path->parent_path(), root_);
  // The notes come in the order the directories were tried. The one that took the file has no
  // note, so two refusals give exactly two entries.
  EXPECT_EQ(passed_over, (std::vector<std::string>{
                             (root_ / "vamu-crash-reporter").string() + " belongs to another user",
                             (root_ / own_dir_name()).string() + " belongs to another user"}));
  EXPECT_TRUE(names_in(root_ / own_dir_name()).empty());
  EXPECT_EQ(read_crash_context(*path).value(), sample());
}

TEST_F(CrashFilesTest, SymbolicLinkOfOursInPlaceOfTheDirectoryIsPassedOver) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  // The link and its target are both ours, so a check of the owner would accept either. Refusing
  // to follow the link is what keeps the file out of `elsewhere`.
  fs::create_directory_symlink(elsewhere, root_ / "vamu-crash-reporter");
  use_tmpdir(root_);
  std::vector<std::string> passed_over;
  const auto path = write_temp_crash_context(sample(), &passed_over);
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(path->parent_path(), root_ / own_dir_name());
  // Opened as a directory without following links, a link is "not a directory".
  EXPECT_EQ(passed_over, std::vector<std::string>{(root_ / "vamu-crash-reporter").string() +
                                                  ": Not a directory (os error 20)"});
  EXPECT_TRUE(names_in(elsewhere).empty());
}

TEST_F(CrashFilesTest, ForeignSymbolicLinkInPlaceOfTheDirectoryFallsBack) {
  if (!is_root()) GTEST_SKIP() << "needs root to give a link to another user";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = root_ / "vamu-crash-reporter";
  fs::create_directory_symlink(elsewhere, link);
  // lchown changes the link, not what it points to. The target stays ours, so a write that
  // followed the link would find a directory with the right owner.
  ASSERT_EQ(::lchown(link.c_str(), kOtherUid, kOtherUid), 0);
  use_tmpdir(root_);
  const auto path = write_temp_crash_context(sample());
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  EXPECT_EQ(path->parent_path(), root_ / own_dir_name());
  EXPECT_TRUE(names_in(elsewhere).empty());
}

// Every write fails (each file stops at the size limit): the fresh directories made for the
// report are removed again, in the temporary directory and in the runtime directory.
TEST_F(CrashFilesTest, FreshDirectoriesThatTookNothingAreRemoved) {
  const fs::path tmp = root_ / "tmp";
  const fs::path runtime = root_ / "run";
  fs::create_directory(tmp);
  fs::create_directory(runtime);
  const auto out =
      testing::run_in_child({{"TMPDIR", tmp.string()}, {"XDG_RUNTIME_DIR", runtime.string()}}, [] {
        // The text is over 1 MiB and the limit is 4096 bytes, so each attempt creates its file and
        // then fails part-way. That exercises the clean-up after a failure, not just a refusal to
        // start.
        CrashContext big = sample();
        big.backtrace = std::string(1 << 20, 'x');
        FileSizeLimit limit(4096);
        const auto path = write_temp_crash_context(big);
        std::printf("%s", path ? "written" : path.error().joined().c_str());
      });
  EXPECT_NE(out.out.find("File too large (os error 27)"), std::string::npos) << out.out;
  // The two fixed names stay, emptied, because later reports use them again; only directories with
  // random names are removed. The common name is a prefix of the other and so sorts first.
  EXPECT_EQ(names_in(tmp), (std::vector<std::string>{"vamu-crash-reporter", own_dir_name()}));
  EXPECT_TRUE(names_in(tmp / "vamu-crash-reporter").empty());
  EXPECT_TRUE(names_in(tmp / own_dir_name()).empty());
  EXPECT_TRUE(names_in(runtime).empty());
}

TEST_F(CrashFilesTest, RegularFileWhereTheTemporaryDirectoryShouldBe) {
  std::ofstream(root_ / "file") << "x";
  // TMPDIR names a regular file, so resolving any path below it fails with ENOTDIR. That rules out
  // the three choices under it and leaves only the runtime directory.
  const fs::path tmp = root_ / "file";
  const std::string uid = std::to_string(::geteuid());
  const std::string enotdir = ": Not a directory (os error 20)";
  // With a runtime directory the context lands in a fresh directory there.
  const fs::path runtime = root_ / "run";
  fs::create_directory(runtime);
  const auto out =
      testing::run_in_child({{"TMPDIR", tmp.string()}, {"XDG_RUNTIME_DIR", runtime.string()}}, [] {
        std::vector<std::string> passed_over;
        const auto path = write_temp_crash_context(sample(), &passed_over);
        std::printf("%s\n", path ? path->c_str() : path.error().joined().c_str());
        for (const auto& note : passed_over) std::printf("%s\n", note.c_str());
      });
  const auto lines = lines_of(out.out);
  // One line for the path that worked and three for the directories passed over before it.
  ASSERT_EQ(lines.size(), 4u) << out.out;
  expect_fresh_private_dir(fs::path(lines[0]).parent_path(), runtime);
  EXPECT_EQ(lines[1], (tmp / "vamu-crash-reporter").string() + enotdir);
  EXPECT_EQ(lines[2], (tmp / ("vamu-crash-reporter-" + uid)).string() + enotdir);
  // mkdtemp made no directory here, so the note shows the template with its X characters in place.
  EXPECT_EQ(lines[3], (tmp / ("vamu-crash-reporter-" + uid + "-XXXXXX")).string() + enotdir);
  // Without one, nothing can take it and the error names every directory tried.
  const auto none =
      testing::run_in_child({{"TMPDIR", tmp.string()}, {"XDG_RUNTIME_DIR", std::nullopt}}, [] {
        const auto path = write_temp_crash_context(sample());
        std::printf("%s", path ? "written" : path.error().joined().c_str());
      });
  // The same three notes, joined by "; ", become the error when nothing took the file. Comparing
  // with the lines above ties both outputs to one wording and order.
  EXPECT_EQ(none.out, lines[1] + "; " + lines[2] + "; " + lines[3]);
}

// The attack: the user's own shared directory was left open to everyone, and another user
// planted the fixed replacement name and the context name, keeping descriptors to both to
// rewrite them while the report is collected.
TEST_F(CrashFilesTest, FilesPlantedByAnotherUserCannotForgeTheContext) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  const fs::path tmp = shared_tmpdir();
  const fs::path dir = tmp / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // Open to all at first so that the other user can plant files; the write later sets it back to
  // 0700.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string name = "crash-" + std::to_string(::getpid()) + ".json";
  // Two pipes fix the order of events: `ready` says the files are planted, `go` lets the other
  // process rewrite them once our write has returned.
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const std::string forged = serialize_crash_context(forged_context());
  const pid_t attacker = testing::start_as_other_user([&] {
    // The descriptors stay open across the change of mode. Tightening the directory stops new
    // opens by name but does not revoke these, so the content must live in a file the other user
    // has never opened.
    std::vector<int> fds;
    for (const std::string& n : {name + ".tmp", name}) {
      // O_EXCL makes sure that this user creates and therefore owns both files. Statuses 1, 2 and
      // 3 tell planting, signalling and rewriting apart when the child fails.
      fds.push_back(::open((dir / n).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
      if (fds.back() < 0) return 1;
    }
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) return 2;
    for (int fd : fds) {
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, forged.data(), forged.size(), 0) < 0) return 3;
    }
    return 0;
  });
  char c = 0;
  // Blocks until both names exist; without this wait the write could run first and meet an empty
  // directory.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  use_tmpdir(tmp);
  const auto path = write_temp_crash_context(sample());
  // Sent after the write has returned. The rename has by then put our file at the context's name,
  // so the forged text goes into the old file, which no longer has that name.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  EXPECT_EQ(testing::wait_for_exit_status(attacker), 0);
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  // The planted files do not cost us the directory: it is ours, so after the mode is set back the
  // first choice is still used.
  EXPECT_EQ(*path, dir / name);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(slurp(*path), serialize_crash_context(sample()));
  EXPECT_EQ(read_crash_context(*path).value(), sample());
  // The planted replacement file is the attacker's; nothing of ours was written into it.
  EXPECT_EQ(slurp(dir / (name + ".tmp")), forged);
  // Just the context and the planted replacement file remain; our own temporary file had a random
  // name and was renamed away.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{name, name + ".tmp"}));
}

// A FIFO at the fixed replacement name blocked the writer forever; a directory at the
// context's own name left no context and a replacement file behind.
TEST_F(CrashFilesTest, PlantedFifoAndDirectoryNeitherBlockNorLoseTheContext) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  const fs::path tmp = shared_tmpdir();
  const fs::path dir = tmp / "vamu-crash-reporter";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const auto out = testing::run_in_child({{"TMPDIR", tmp.string()}}, [&] {
    // Taken inside the child, because the context is named after the process that writes it.
    // Planting under the test's own pid would miss the names that matter.
    const std::string name = "crash-" + std::to_string(::getpid()) + ".json";
    if (testing::run_as_other_user([&] {
          return ::mkfifo((dir / (name + ".tmp")).c_str(), 0666) == 0 &&
                         ::mkdir((dir / name).c_str(), 0777) == 0
                     ? 0
                     : 1;
        }) != 0) {
      std::printf("could not plant");
      return;
    }
    ::alarm(20);  // a blocking open fails the test instead of hanging it
    std::vector<std::string> passed_over;
    // The FIFO is not touched, since the temporary name is random. The rename onto a directory
    // then fails with EISDIR, and the write goes on to the per-user directory.
    const auto path = write_temp_crash_context(sample(), &passed_over);
    std::printf("%s\n", path ? path->c_str() : path.error().joined().c_str());
    for (const auto& note : passed_over) std::printf("%s\n", note.c_str());
    std::printf("%s\n", path && read_crash_context(*path).value_or(CrashContext{}) == sample()
                            ? "read back"
                            : "not read back");
  });
  const auto lines = lines_of(out.out);
  ASSERT_EQ(lines.size(), 3u) << out.out << out.err;
  const fs::path own = tmp / own_dir_name();
  EXPECT_EQ(fs::path(lines[0]).parent_path(), own);
  // The note names the file, not only its directory, because here the directory was accepted and
  // the rename within it failed.
  EXPECT_EQ(lines[1],
            (dir / fs::path(lines[0]).filename()).string() + ": Is a directory (os error 21)");
  EXPECT_EQ(lines[2], "read back");
  // Only what was planted is left in the shared directory: no replacement file of ours.
  EXPECT_EQ(names_in(dir).size(), 2u);
  EXPECT_EQ(names_in(own), std::vector<std::string>{fs::path(lines[0]).filename()});
}

// Another user made both directory names first, in a temporary directory everyone shares.
TEST_F(CrashFilesTest, AnotherUserHoldingBothNamesCannotSuppressTheContext) {
  if (!testing::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  const fs::path tmp = shared_tmpdir();
  // The name carries our user id, which anyone can know, so the other user can take it in advance
  // in a shared directory.
  const fs::path ours = tmp / own_dir_name();  // named after our uid, not the child's
  ASSERT_EQ(testing::run_as_other_user([&] {
              for (const fs::path& d : {tmp / "vamu-crash-reporter", ours}) {
                if (::mkdir(d.c_str(), 0777) != 0) return 1;
              }
              return 0;
            }),
            0);
  use_tmpdir(tmp);
  std::vector<std::string> passed_over;
  const auto path = write_temp_crash_context(sample(), &passed_over);
  ASSERT_TRUE(path.has_value()) << path.error().joined();
  expect_fresh_private_dir(path->parent_path(), tmp);
  ASSERT_EQ(passed_over.size(), 2u) << ::testing::PrintToString(passed_over);
  EXPECT_EQ(passed_over[1], (tmp / own_dir_name()).string() + " belongs to another user");
  EXPECT_EQ(read_crash_context(*path).value(), sample());
}

TEST_F(CrashFilesTest, RewriteReplacesWholeFileAndLeavesNoReplacementFile) {
  const fs::path target = root_ / "crash-4242.json";
  CrashContext first = sample();
  // The first text is about 100,000 bytes longer than the second. Writing the second over it
  // without replacing or cutting the file would leave a tail, and the comparison below would fail.
  first.backtrace = std::string(100000, 'b');
  ASSERT_TRUE(write_crash_context(first, target).has_value());
  CrashContext second = sample();
  second.state = CrashState::Ready;
  second.dump_path = "/x.dmp";
  ASSERT_TRUE(write_crash_context(second, target).has_value());
  EXPECT_EQ(slurp(target), serialize_crash_context(second));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"crash-4242.json"});
}

TEST_F(CrashFilesTest, FailedWriteKeepsTheOldContent) {
  const fs::path target = root_ / "crash-1.json";
  ASSERT_TRUE(write_crash_context(sample(), target).has_value());
  const std::string before = slurp(target);
  CrashContext big = sample();
  big.backtrace = std::string(1 << 20, 'x');
  {
    // Like a full disk: the file system refuses bytes part-way through the text.
    FileSizeLimit limit(4096);
    // The failure here is EFBIG. The fallback of writing in place is meant for ENOSPC and EDQUOT,
    // so it does not run and the old content is not touched.
    const auto written = write_crash_context(big, target);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().joined(), "File too large (os error 27)");
  }
  EXPECT_EQ(slurp(target), before);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"crash-1.json"});
}

// A temporary directory on a file system with room for one collecting copy of a report and
// the room it holds for its outcome, not for a replacement beside it. `tamper` runs after the
// first write, on the report's path.
struct FullDiskCase {
  std::string name;
  std::function<CrashContext()> outcome;  // the version written over the collecting one
  std::function<void(const fs::path&)> tamper;
  std::string error;  // of the write; "" when the outcome must land
  std::string read;   // then read at the report's path: "outcome", "collecting" or the error
  bool moves_report = false;  // `tamper` moves the report elsewhere (moved_report)
};

// Lets GoogleTest print a case by its name; without it the parameter would be shown as raw bytes.
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskTest : public CrashFilesTest, public ::testing::WithParamInterface<FullDiskCase> {};

// Adds only a state and a short dump path, so it still fits in the room that the collecting copy
// occupies.
CrashContext ready_outcome() {
  CrashContext c = sample();
  c.state = CrashState::Ready;
  c.dump_path = "/home/user/.local/share/vamu/crashes/20240501-100000.dmp";
  return c;
}

// Where the link case moves the report to.
fs::path moved_report(const fs::path& path) { return path.parent_path().parent_path() / "moved"; }

// Fills the file system of the report (beside its directory) up to the last byte, as others
// may once the collecting copy is written.
void fill_disk(const fs::path& path) {
  // Placed beside the report's directory, on the same file system but outside the directory whose
  // entries the test counts.
  std::ofstream filler(path.parent_path().parent_path() / "filler", std::ios::binary);
  const std::string page(4096, 'f');
  // Stops when a write is refused for lack of room. What the report already holds is not affected,
  // so the outcome can only use that.
  while (filler.write(page.data(), page.size())) {
  }
}

// A ready outcome a page longer than its collecting copy: a long dump path.
CrashContext longer_outcome() {
  CrashContext c = ready_outcome();
  // 4500 characters are more than a 4096-byte page, so the text needs a page that the collecting
  // text did not fill. They are fewer than the 8192 bytes of kOutcomeRoom, so it must still fit.
  c.dump_path = "/home/user/" + std::string(4500, 'd') + "/crashes/20240501-100000.dmp";
  return c;
}

TEST_P(FullDiskTest, OutcomeReplacesTheOnlyCopyOrLeavesItWhole) {
  const FullDiskCase& c = GetParam();
  const fs::path small = root_ / "small";
  fs::create_directory(small);
  const auto out = testing::run_in_child({{"TMPDIR", small.string()}}, [&] {
    // The size is 4096 + 8192 = 12288 bytes: one page for the collecting text and the rest for its
    // held room. Nothing is left for a second copy beside it. A refusal is printed, because the
    // skip has to be made in the parent.
    if (auto refused = testing::mount_small_tmpfs(small, 4096 + kOutcomeRoom)) {
      std::printf("skip: %s", refused->c_str());
      return;
    }
    const auto path = write_temp_crash_context(sample());
    if (!path) {
      std::printf("first write failed: %s", path.error().joined().c_str());
      return;
    }
    // Cases with nothing to change leave this null, and calling an empty std::function would
    // throw.
    if (c.tamper) c.tamper(*path);
    const auto written = write_crash_context(c.outcome(), *path);
    // Success prints an empty line, so the later lines keep their positions.
    std::printf("%s\n", written ? "" : written.error().joined().c_str());
    const auto back = read_crash_context(*path);
    std::printf("%s\n", !back                  ? back.error().joined().c_str()
                        : *back == sample()    ? "collecting"
                        : *back == c.outcome() ? "outcome"
                                               : "other");
    // What else is there: never a replacement file; a moved report still whole.
    std::vector<std::string> names = names_in(path->parent_path());
    // The report's own name is taken out, so the number printed counts only leftovers such as a
    // temporary file.
    std::erase(names, path->filename().string());
    std::printf("%zu\n", names.size());
    // The moved report lies beside the directory, so it is not counted above. It must still hold
    // the collecting text, which shows that nothing went through the link.
    const fs::path moved = moved_report(*path);
    if (fs::exists(moved)) {
      std::printf("%s\n", slurp(moved) == serialize_crash_context(sample()) ? "moved whole"
                                                                            : "moved changed");
    }
  });
  if (out.out.starts_with("skip: ")) GTEST_SKIP() << out.out;
  const auto lines = lines_of(out.out);
  ASSERT_GE(lines.size(), 3u) << out.out << out.err;
  EXPECT_EQ(lines[0], c.error);
  EXPECT_EQ(lines[1], c.read);
  EXPECT_EQ(lines[2], "0") << "other entries beside the report";
  if (c.moves_report) {
    ASSERT_EQ(lines.size(), 4u) << out.out;
    EXPECT_EQ(lines[3], "moved whole");
  }
}

// The link case expects this text as well: there the write in place is refused, and the error
// reported is still the one that ruled out the second copy.
const std::string kNoSpace = "No space left on device (os error 28)";

INSTANTIATE_TEST_SUITE_P(
    RoomForOneCopy, FullDiskTest,
    ::testing::Values(FullDiskCase{"ReadyOutcomeIsWrittenOverTheCollectingCopy", ready_outcome,
                                   nullptr, "", "outcome"},
                      FullDiskCase{"OutcomeLargerThanTheDiskKeepsTheCollectingCopy",
                                   [] {
                                     CrashContext c = ready_outcome();
                                     // 8000 + 8192 = 16192 bytes of backtrace alone exceed the
                                     // 12288 bytes of the whole file system. Writing over the only
                                     // copy could not succeed, so it must be found out before the
                                     // old text is damaged.
                                     c.backtrace = std::string(8000 + kOutcomeRoom, 'b');
                                     return c;
                                   },
                                   nullptr, kNoSpace, "collecting"},
                      // The disk filled up after the collecting copy was written: the outcome
                      // lands in the room that copy holds.
                      FullDiskCase{"OutcomeAPageLongerFillsTheRoomHeldSinceTheFirstWrite",
                                   longer_outcome, fill_disk, "", "outcome"},
                      // The report's name made a link to the report moved elsewhere on the full
                      // disk: nothing is written through it.
                      FullDiskCase{"LinkAtTheReportsNameIsNotWrittenThrough", ready_outcome,
                                   [](const fs::path& path) {
                                     // A rename within one file system keeps the same file and its
                                     // held room, so the link leads to a copy with space for the
                                     // outcome. Only the refusal to follow the link protects it.
                                     fs::rename(path, moved_report(path));
                                     fs::create_symlink(moved_report(path), path);
                                   },
                                   kNoSpace, "Too many levels of symbolic links (os error 40)",
                                   true}),
    vamu::testing::RowName());

TEST_F(CrashFilesTest, EntriesAtTheFixedReplacementNameAreNeverUsed) {
  // The target of the planted link: a write that followed the link would replace this text.
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep me";
  struct Planted {
    std::string name;
    std::function<void(const fs::path&)> plant;
  } planted[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"link", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"file", [](const fs::path& p) { std::ofstream(p) << "planted"; }},
  };
  ::alarm(20);  // a blocking open of the FIFO fails the test instead of hanging it
  for (const auto& p : planted) {
    // Each kind of entry gets its own target, so one case cannot disturb the next and the entries
    // can be counted at the end.
    const fs::path target = root_ / ("crash-" + p.name + ".json");
    const fs::path fixed = replacement_path(target);
    p.plant(fixed);
    ASSERT_TRUE(write_crash_context(sample(), target).has_value()) << p.name;
    EXPECT_EQ(slurp(target), serialize_crash_context(sample())) << p.name;
    // lstat looks at the entry itself, so the link counts as present whatever it points to, and
    // the FIFO is not opened.
    struct stat st {};
    ASSERT_EQ(::lstat(fixed.c_str(), &st), 0) << p.name << ": the planted entry stays";
  }
  ::alarm(0);
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(replacement_path(root_ / "crash-file.json")), "planted");
  // The victim plus a context and a planted entry for each of the four kinds: 1 + 2 * 4 = 9. A
  // temporary file left behind would make it more.
  EXPECT_EQ(names_in(root_).size(), 1u + 2 * std::size(planted));
}

TEST_F(CrashFilesTest, TargetDirectoryReachedThroughALinkIsRefused) {
  fs::create_directory(root_ / "real");
  // The real directory is ours and would be accepted under its own name; only the link as the last
  // part of the directory's path causes the refusal.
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
  // Run as root, the write would be permitted, so the refusal comes from the check of the owner.
  ASSERT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
  const auto written = write_crash_context(sample(), dir / "crash-5.json");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), dir.string() + " belongs to another user");
  EXPECT_TRUE(names_in(dir).empty());
}

TEST_F(CrashFilesTest, MissingTargetDirectory) {
  // Unlike write_temp_crash_context, this call does not create directories: a missing one is an
  // error.
  const auto written = write_crash_context(sample(), root_ / "none" / "crash-6.json");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().joined(), "No such file or directory (os error 2)");
}

TEST_F(CrashFilesTest, ReaderNeverSeesAPartialFile) {
  const fs::path target = root_ / "crash-7.json";
  CrashContext a = sample();
  // The two texts differ in length and in their filler, so a mixture of them would either fail to
  // parse or equal neither context.
  a.backtrace = std::string(300000, 'a');
  CrashContext b = sample();
  b.state = CrashState::Ready;
  b.backtrace = std::string(200000, 'b');
  // Written before the thread starts, so the reader's first open already finds a file.
  ASSERT_TRUE(write_crash_context(a, target).has_value());
  std::atomic<bool> done{false};
  std::atomic<int> write_failures{0};
  std::thread writer([&] {
    // Even rounds write `b` and odd ones `a`, so the content changes with each write from the
    // first on, as the file starts with `a`.
    for (int i = 0; i < 300; ++i) {
      if (!write_crash_context(i % 2 ? a : b, target)) ++write_failures;
    }
    done = true;
  });
  int reads = 0;
  // The second condition forces at least one read even when the writer finishes before this loop
  // starts.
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

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailureTest : public CrashFilesTest,
                        public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailureTest, ReportsTheErrorTextAlone) {
  const fs::path path = root_ / "ctx.json";
  const std::string& content = GetParam().content;
  // The markers in angle brackets are not valid JSON, so they cannot be mistaken for a context
  // that a case wants written.
  if (content == "<dir>") {
    fs::create_directory(path);
  } else if (content != "<none>") {
    std::ofstream(path, std::ios::binary) << content;
  }
  const auto got = read_crash_context(path);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().joined(), GetParam().error);
  // The system's or the parser's text has to stand alone; a cause attached to it would add words
  // that callers do not expect.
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
    vamu::testing::RowName());

TEST_F(CrashFilesTest, TrailingWhitespaceReads) {
  const fs::path path = root_ / "ctx.json";
  // Covers the four characters that JSON counts as whitespace. The SecondValue and OtherByte cases
  // above show that anything else after the value is refused.
  std::ofstream(path, std::ios::binary) << kValid << " \t\r\n\n";
  const auto got = read_crash_context(path);
  ASSERT_TRUE(got.has_value()) << got.error().joined();
  EXPECT_EQ(*got, sample());
}

TEST(ReplacementPathTest, ReplacesTheLastExtension) {
  EXPECT_EQ(replacement_path("/tmp/d/crash-4242.json"), fs::path("/tmp/d/crash-4242.json.tmp"));
  EXPECT_EQ(replacement_path("a.b.json"), fs::path("a.b.json.tmp"));
  // A dot in a directory's name is no extension, so the suffix is added to the last component. In
  // the next line the leading dot does not start one either, and ".hidden" is kept whole.
  EXPECT_EQ(replacement_path("dir.x/noext"), fs::path("dir.x/noext.json.tmp"));
  EXPECT_EQ(replacement_path(".hidden"), fs::path(".hidden.json.tmp"));
  EXPECT_EQ(replacement_path("report.txt"), fs::path("report.json.tmp"));
}

}  // namespace
}  // namespace vamu
