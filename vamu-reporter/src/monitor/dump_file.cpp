// O_EXCL creation: an existing name is never opened, only skipped.
#include "vamu-reporter/src/monitor/dump_file.h"

#include <errno.h>
#include <fcntl.h>

#include "base/file_io.h"
#include "vamu-reporter/src/monitor/dump_file_name.h"

namespace vamu {

// Walks the names of one stem until an exclusive open succeeds, leaving the kernel to decide
// whether a name is free, so two monitors cannot both create it.
Result<DumpFile> create_dump_file(const std::filesystem::path& dir, std::string_view stem) {
  std::filesystem::path path;
  int err = 0;
  for (std::uint32_t attempt = 1; attempt <= kMaxDumpNameAttempts; ++attempt) {
    path = dir / dump_file_name(stem, attempt);
    const int fd = retry_eintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd >= 0) return DumpFile(fd, path);
    err = errno;
    // Only a taken name is worth another try; a missing directory or a full disk would fail 1000
    // times alike.
    if (err != EEXIST) break;
  }
  return fail("failed to create dump file at " + path.string() + ": " + os_error_text(err));
}

}  // namespace vamu
