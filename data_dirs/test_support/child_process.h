// Test support: runs a piece of code in a forked child with a chosen environment and
// captures what it writes to standard output and standard error, so tests of code that
// reads the process environment neither see nor disturb each other's variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vamu::testing {

// A variable to set (value) or to remove (nullopt) in the child.
using EnvSetting = std::pair<std::string, std::optional<std::string>>;

struct ChildOutput {
  int exit_status = -1;  // the child's exit status, or -1 when it did not exit normally
  std::string out;       // everything written to descriptor 1
  std::string err;       // everything written to descriptor 2
};

// Forks, applies `env` in the child, runs `body` there with descriptors 1 and 2 sent to
// files, and returns the child's status and output once it has ended.
ChildOutput run_in_child(const std::vector<EnvSetting>& env, const std::function<void()>& body);

// A fresh directory under the system temporary directory, removed with its content when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories; aborts the test
// program on failure (a broken fixture).
void write_file(const std::string& path, const std::string& content);
// The file's whole content; aborts on failure.
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);
// The names in a directory, without "." and "..", sorted.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace vamu::testing
