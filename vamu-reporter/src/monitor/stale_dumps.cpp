// Lists the directory with opendir/readdir and judges each entry by its own lstat.
#include "vamu-reporter/src/monitor/stale_dumps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "vamu-reporter/src/monitor/dump_file_name.h"

namespace vamu {
namespace {
// A sweep holds one directory stream open and resolves each entry against its descriptor, so the
// checks and the removal act on the listed directory even if its path changes meanwhile. An entry
// is removed only after passing the name, age and size checks.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}
}  // namespace

void sweep_stale_dumps(const std::filesystem::path& dir,
                       std::chrono::system_clock::time_point now) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!is_dump_file_name(name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto mtime = modified_at(st);
    if (mtime > now) continue;
    if (now - mtime < kStaleDumpAge) continue;
    // A link's own size is the length of its target path, so links stop here; a directory
    // reporting zero is refused by unlinkat without AT_REMOVEDIR.
    if (st.st_size != 0) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace vamu
