// Every step works relative to the opened parent directory, so the temporary file, the
// old file's attributes and the rename all refer to the same directory.
#include "data_dirs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_io.h"

namespace vamu {
namespace {

tl::unexpected<Error> os_failure(int errnum) { return fail(os_error(errnum)); }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  const auto end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

// Creates `path` and its missing ancestors; an existing directory is fine, anything else
// already there is an error.
Status create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_directory(path)) return {};
    return os_failure(err);
  }
  const std::string parent = parent_of(path);
  if (parent.empty() || parent == path) return os_failure(err);
  if (auto made = create_dir_all(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_directory(path)) return {};
  return os_failure(err);
}

// Gives the new file the old one's owner, group and permission bits. Owner first: a
// change of owner clears the set-user-id and set-group-id bits.
Status copy_attributes(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    const int err = errno;
    if (err != EPERM || ::geteuid() == 0) return os_failure(err);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return os_failure(errno);
  return {};
}

int fsync_retrying(int fd) {
  return retry_eintr([&] { return ::fsync(fd); });
}

}  // namespace

Result<AtomicFileReplacement> AtomicFileReplacement::begin(const std::string& target,
                                                           const SuffixSource& suffixes) {
  AtomicFileReplacement r;
  std::string path = target;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? "" : parent_of(path);
  r.target_name_ = slash == std::string::npos ? path : path.substr(slash + 1);

  if (auto made = create_dir_all(parent); !made) return fail(std::move(made.error()));
  const std::string dir_path = parent.empty() ? "." : parent;
  r.dir_ = UniqueFd(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!r.dir_.valid()) return os_failure(errno);

  auto temp = create_temp_file_at(r.dir_.get(), "." + r.target_name_ + ".", 0666, suffixes);
  if (!temp) return os_failure(temp.error());
  r.file_ = std::move(temp->fd);
  r.temp_name_ = std::move(temp->name);
  r.pending_ = true;

  struct stat old {};
  if (::fstatat(r.dir_.get(), r.target_name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only a regular file lends its attributes: a symbolic link's own mode is 0777 and
    // would make the new file writable by everyone.
    if (S_ISREG(old.st_mode)) {
      if (auto copied = copy_attributes(r.file_.get(), old); !copied) {
        return fail(std::move(copied.error()));
      }
    }
  } else if (errno != ENOENT) {
    return os_failure(errno);
  }
  return r;
}

Status AtomicFileReplacement::write(std::string_view bytes) {
  if (auto written = write_all(file_.get(), bytes); !written) return os_failure(written.error());
  return {};
}

Status AtomicFileReplacement::commit() {
  if (fsync_retrying(file_.get()) != 0) return os_failure(errno);
  if (::renameat(dir_.get(), temp_name_.c_str(), dir_.get(), target_name_.c_str()) != 0) {
    return os_failure(errno);
  }
  pending_ = false;
  file_.reset();
  if (fsync_retrying(dir_.get()) != 0) return os_failure(errno);
  dir_.reset();
  return {};
}

AtomicFileReplacement::AtomicFileReplacement(AtomicFileReplacement&& other) noexcept
    : dir_(std::move(other.dir_)),
      file_(std::move(other.file_)),
      target_name_(std::move(other.target_name_)),
      temp_name_(std::move(other.temp_name_)),
      pending_(std::exchange(other.pending_, false)) {}

void AtomicFileReplacement::discard() {
  if (!pending_) return;
  pending_ = false;
  file_.reset();
  if (::unlinkat(dir_.get(), temp_name_.c_str(), 0) == 0) fsync_retrying(dir_.get());
}

AtomicFileReplacement::~AtomicFileReplacement() { discard(); }

}  // namespace vamu
