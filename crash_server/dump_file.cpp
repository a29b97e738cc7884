// The dump file's descriptor ownership.
#include <unistd.h>

#include "crash_server/crash_server_handler.h"

namespace vamu {

// Moving hands over the descriptor and leaves -1 behind, so two objects never close the same one.
DumpFile::DumpFile(DumpFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

DumpFile& DumpFile::operator=(DumpFile&& other) noexcept {
  if (this != &other) {
    // Overwriting fd_ without this would leak the descriptor held so far.
    close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void DumpFile::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a repeated close() a no-op.
  fd_ = -1;
}

}  // namespace vamu
