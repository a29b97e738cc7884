// Creating the crash-dump server's socket and removing it again.
#include "crash_server/crash_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace vamu {
namespace {

constexpr int kListenBacklog = 10;

tl::expected<UniqueFd, CrashServerError> new_socket() {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 && errno == EINVAL) {
    // Kernels without the flags on socket(): set them one by one.
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0) return tl::unexpected(CrashServerError::io(errno));
    UniqueFd owned(fd);
    const int fl = ::fcntl(fd, F_GETFL);
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fl < 0 ||
        ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
      return tl::unexpected(CrashServerError::io(errno));
    }
    return owned;
  }
  if (fd < 0) return tl::unexpected(CrashServerError::io(errno));
  return UniqueFd(fd);
}

// Removes the socket file at `path` if it is the one identified by dev/ino.
void unlink_if_same(const std::filesystem::path& path, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
      st.st_ino == ino) {
    ::unlink(path.c_str());
  }
}

}  // namespace

tl::expected<CrashServer, CrashServerError> CrashServer::create(std::filesystem::path socket_path,
                                                                DumpWriter writer,
                                                                CrashRequestNotice notice) {
  const std::string& name = socket_path.native();
  sockaddr_un addr{};
  // A path that fills sun_path exactly goes without its terminating NUL.
  if (name.empty() || name.size() > sizeof addr.sun_path || name.find('\0') != std::string::npos) {
    return tl::unexpected(CrashServerError::bad_name());
  }
  // A stale socket from an earlier run is replaced; any other file stays (bind then fails).
  struct stat old {};
  if (::lstat(name.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) ::unlink(name.c_str());

  auto sock = new_socket();
  if (!sock) return tl::unexpected(sock.error());
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  // Only our own user may connect: the socket file is born with mode 0600, so there is no
  // moment in which its mode could be changed through a swapped path.
  const mode_t old_umask = ::umask(0177);
  const int r = retry_eintr(
      [&] { return ::bind(sock->get(), reinterpret_cast<const sockaddr*>(&addr), len); });
  const int bind_errno = errno;
  ::umask(old_umask);
  if (r < 0) return tl::unexpected(CrashServerError::io(bind_errno));

  struct stat bound {};
  if (::lstat(name.c_str(), &bound) != 0) return tl::unexpected(CrashServerError::io(errno));
  if (::listen(sock->get(), kListenBacklog) != 0) {
    const int err = errno;
    unlink_if_same(socket_path, bound.st_dev, bound.st_ino);
    return tl::unexpected(CrashServerError::io(err));
  }
  return CrashServer(std::move(*sock), std::move(socket_path), bound.st_dev, bound.st_ino,
                     std::move(writer), std::move(notice));
}

CrashServer::CrashServer(CrashServer&& other) noexcept
    : listener_(std::move(other.listener_)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      owns_path_(std::exchange(other.owns_path_, false)),
      writer_(std::move(other.writer_)),
      notice_(std::move(other.notice_)) {}

CrashServer::~CrashServer() {
  listener_.reset();  // closed before its file goes
  if (owns_path_) unlink_if_same(path_, dev_, ino_);
}

}  // namespace vamu
