// mkdir from the deepest missing parent down; races with other creators are no error.
#include "vamu-reporter/src/monitor/dir_tree.h"

#include <errno.h>
#include <sys/stat.h>

namespace vamu {
namespace {
// Tries mkdir first and looks at the path only after a failure, climbing to the parent on ENOENT
// and retrying on the way back.
bool is_existing_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_one(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  return errno;
}
}  // namespace

Status create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  int err = make_one(dir);
  if (err == 0) return {};
  if (err != ENOENT) {
    // EEXIST is also what a plain file gives, so stat decides.
    if (is_existing_directory(dir)) return {};
    return fail(os_error(err));
  }
  const std::filesystem::path parent = dir.parent_path();
  // Ends the recursion: the parent of "a" is empty, that of "/" is itself.
  if (parent.empty() || parent == dir) return fail(os_error(err));
  if (auto made = create_dir_all(parent); !made) return made;
  err = make_one(dir);
  // Another creator may have won since the first try.
  if (err == 0 || is_existing_directory(dir)) return {};
  return fail(os_error(err));
}

}  // namespace vamu
