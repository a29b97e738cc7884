// Test support: a fresh directory of one test's own, removed with everything in it when the
// owner goes away, so tests running in parallel never share files.
#pragma once

#include <string>
#include <string_view>

namespace vamu::testing {

// A new directory under $TMPDIR (when that is an absolute path) or /tmp. Aborts the test
// program when it cannot be made (a broken fixture).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return file(name); }

 private:
  std::string path_;
};

}  // namespace vamu::testing
