// Fork-based isolation for environment-dependent tests. The child leaves with _exit so
// that no test-framework state (or leak report) of the parent runs twice.
#include "data_dirs/test_support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vamu::testing {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

std::string base_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp, so the paths built from it stay valid
  // if a body changes directory.
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

}  // namespace

ChildOutput run_in_child(const std::vector<EnvSetting>& env, const std::function<void()>& body) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  // Output still buffered here would be copied by fork and written a second time, into the capture
  // file, by the child's own flush.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // dup2 does not copy the close-on-exec flag, so a program executed by the body keeps
    // descriptors 1 and 2 but not these two.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(120);
    body();
    // _exit does not flush stdio, so text the body left buffered would be lost. It also skips
    // destructors, which leaves `capture` for the parent to read and remove.
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  ChildOutput result;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A child that ended before opening its files leaves none; the string then stays empty.
  if (path_exists(out_path)) result.out = read_file(out_path);
  if (path_exists(err_path)) result.err = read_file(err_path);
  return result;
}

TempDir::TempDir() {
  std::string templ = base_temp_dir() + "/vamu-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so the final name is known only after the
  // call.
  if (::mkdtemp(templ.data()) == nullptr) die("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) {
        ::remove(p);
        // Zero keeps the walk going even if a removal failed. FTW_DEPTH visits entries before
        // their directory, which must be empty to be removed, and FTW_PHYS removes symbolic links
        // without following them.
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& content) {
  // Starting at 1 skips the root slash: "/a/b/f" creates "/a", then "/a/b". Results are ignored
  // because existing directories are normal; a parent that is really missing makes the open below
  // fail.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) die("write_file " + path);
  f << content;
  // Flushing here brings out write errors that the destructor would swallow.
  if (!f.flush()) die("write_file " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("read_file " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool path_exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) die("opendir " + path);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vamu::testing
