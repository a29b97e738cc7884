// Opening and creating private directories.
#include "crash_context/private_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vamu {

namespace {

OpenedDir foreign(const std::filesystem::path& path) {
  return OpenedDir{DirCheck::Foreign, UniqueFd(),
                   Error(path.string() + " belongs to another user")};
}

OpenedDir failed(int errnum) { return OpenedDir{DirCheck::Failed, UniqueFd(), os_error(errnum)}; }

}  // namespace

OpenedDir open_own_dir(const std::filesystem::path& path, bool tighten) {
  const uid_t me = ::geteuid();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int errnum = errno;
    // Whose is the entry? A symbolic link, another kind of entry or another user's private
    // directory (which we may not even open: EACCES) is another user's business.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid != me) return foreign(path);
    return failed(errnum);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (st.st_uid != me) return foreign(path);
  if (tighten && (st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return failed(errno);
  return OpenedDir{DirCheck::Ok, std::move(fd), Error("")};
}

Status create_private_dirs(const std::filesystem::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return fail(os_error(errno));
  const auto parent = path.parent_path();
  if (parent.empty() || parent == path) return fail(os_error(ENOENT));
  if (auto made = create_private_dirs(parent); !made) return made;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return fail(os_error(errno));
}

}  // namespace vamu
