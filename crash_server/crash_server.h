// The monitor's crash-dump server: a Unix seqpacket socket that the application connects
// to, the framing and replies of its messages, and the calls into the monitor's handler.
// It writes no output of its own; it reports only through its results and the handler.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/unique_fd.h"
#include "crash_server/crash_server_error.h"
#include "crash_server/crash_server_handler.h"

namespace vamu {

// Dumps process `pid` (crashed in thread `tid`) into the open file `fd`, taking the crashing
// thread's context from the crash request body. Its error text reaches the handler.
using DumpWriter = std::function<Status(int fd, pid_t pid, pid_t tid,
                                        std::span<const std::uint8_t> crash_request_body)>;

// Told of a crash request as soon as it has passed its checks, before the dump file is
// opened: what the writer needs to know of the moment the request arrived is taken here.
using CrashRequestNotice = std::function<void(pid_t pid, pid_t tid)>;

// The largest message body taken: far above any real message (a panic record with a long
// backtrace is some hundreds of KiB); a larger one drops its connection.
inline constexpr std::uint32_t kMaxMessageBodySize = 16u << 20;

// The most connections served at once; one more is accepted and closed at once. The
// application holds one.
inline constexpr std::size_t kMaxConnections = 32;

class CrashServer {
 public:
  // Binds and listens on `socket_path` (1 to 108 bytes, no NUL), replacing a stale socket
  // there; the socket file is made readable and writable by its owner only. Fails with
  // `BadName` for a bad path, `IoError` when the socket cannot be created, bound (also when
  // a file that is not a socket is in the way) or listened on. `notice`, when given, is
  // called for every crash request that passed its checks.
  static tl::expected<CrashServer, CrashServerError> create(std::filesystem::path socket_path,
                                                            DumpWriter writer,
                                                            CrashRequestNotice notice = {});

  CrashServer(CrashServer&& other) noexcept;
  CrashServer& operator=(CrashServer&&) = delete;
  CrashServer(const CrashServer&) = delete;
  CrashServer& operator=(const CrashServer&) = delete;
  // Closes the listener if no run took it, and removes the socket file if it is still the
  // one this server bound (failures ignored).
  ~CrashServer();

  // Serves until the stop flag is seen set or the handler answers `Leave` (success), or a
  // failure ends the run (`IoError`, `PeerPid`). Holds at most kMaxConnections connections and
  // a reserve of descriptors that is freed while the handler handles a connection, a message,
  // a crash request or a disconnect, and that gives way to the first connection when
  // accepting it fails for want of a descriptor. Out of descriptors, it stops accepting for
  // 100 ms; the handler hears of the run's first failed accept. Takes the listener: a server
  // runs once; a second run fails with `IoError`. Connections are closed and the handler
  // released when the run ends.
  tl::expected<void, CrashServerError> run(std::unique_ptr<CrashServerHandler> handler,
                                           const std::atomic<bool>& stop);

  const std::filesystem::path& socket_path() const { return path_; }

 private:
  CrashServer(UniqueFd listener, std::filesystem::path path, dev_t dev, ino_t ino,
              DumpWriter writer, CrashRequestNotice notice)
      : listener_(std::move(listener)),
        path_(std::move(path)),
        dev_(dev),
        ino_(ino),
        writer_(std::move(writer)),
        notice_(std::move(notice)) {}

  UniqueFd listener_;  // until a run takes it
  std::filesystem::path path_;
  // Identity of the socket file we bound; dropping removes only that file.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool owns_path_ = true;
  DumpWriter writer_;
  CrashRequestNotice notice_;
};

}  // namespace vamu
