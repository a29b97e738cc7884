/*
 * Joins the executable file's device and inode with two addresses from the thread's stat; if
 * either read fails there is no identity, never a half-filled one.
 */
#include "minidump_writer/image_identity.h"

#include <sys/stat.h>

#include "base/proc_stat.h"

namespace vamu {
std::optional<ImageIdentity> read_image_identity(pid_t pid, pid_t tid) {
  struct stat exe {};
  if (::stat(task_path(pid, tid, "exe").c_str(), &exe) != 0) return std::nullopt;
  const auto stat = read_task_stat(pid, tid);
  if (!stat) return std::nullopt;
  ImageIdentity id;
  id.exe_device = exe.st_dev;
  id.exe_inode = exe.st_ino;
  id.start_code = stat->start_code;
  id.start_stack = stat->start_stack;
  return id;
}

}  // namespace vamu
