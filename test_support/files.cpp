// Plain streams and POSIX calls; every failure names the path it was about.
#include "test_support/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vamu::testing {
namespace {

// Gives the other helpers file access that either works or ends the process: die prints the given
// text with errno's message and aborts, so callers have no error to check. path_exists is the
// exception and answers false for every lstat failure.
[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

}  // namespace

void write_file(const std::string& path, std::string_view content) {
  // Starting at 1 skips an absolute path's leading slash: "/t/a/b" makes "/t", then "/t/a".
  // Errors, such as a directory that exists already, are left for the open below to reveal.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) die("write_file " + path);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f.flush()) die("write_file " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("read_file " + path);
  std::ostringstream s;
  // An empty file sets failbit on s, yet str() still returns the empty string.
  s << f.rdbuf();
  return s.str();
}

bool path_exists(const std::string& path) {
  struct stat st {};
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
