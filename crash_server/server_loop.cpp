// The crash-dump server's run: the readiness loop, accepting, framing, dispatch, replies and
// the crash request. One accept or one message per readiness event; every socket is
// registered one-shot and armed again after its event has been handled.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "crash_protocol/protocol.h"
#include "crash_server/crash_server.h"

namespace vamu {
namespace {

using RunResult = tl::expected<void, CrashServerError>;
// What handling one event decided: empty when the loop goes on, else how the run ends.
using Step = std::optional<RunResult>;

constexpr int kMaxEvents = 1024;
constexpr auto kWaitTime = std::chrono::milliseconds(10);
constexpr std::uint64_t kListenerKey = 0;
// Out of descriptors, accepting stops for this long: the waiting connection would make the
// listener ready again at once, and accepting again at once would spin.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Descriptors held back from connections and freed while the handler works (a dump, its
// files, the report, the window), so that open connections cannot starve a crash request.
constexpr int kReserveDescriptors = 16;

Step end_run() { return RunResult{}; }
Step end_run(CrashServerError error) { return RunResult(tl::unexpect, std::move(error)); }

// An accept that failed for want of a descriptor or of memory.
bool out_of_room(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Header and body in one packet; fails unless the whole packet was sent.
bool send_packet(int fd, std::uint32_t kind, std::span<const std::uint8_t> body) {
  std::uint8_t header[ipc::kHeaderSize];
  ipc::put_header(header, kind, static_cast<std::uint32_t>(body.size()));
  iovec iov[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = body.empty() ? 1 : 2;
  const ssize_t n =
      retry_eintr([&] { return ::sendmsg(fd, &msg, MSG_EOR | MSG_NOSIGNAL | MSG_DONTWAIT); });
  return n > 0 && static_cast<std::size_t>(n) == sizeof header + body.size();
}

// Only a process of our own user may talk to the monitor.
bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

class Loop {
 public:
  Loop(UniqueFd listener, CrashServerHandler& handler, const DumpWriter& writer,
       const CrashRequestNotice& notice)
      : listener_(std::move(listener)), handler_(handler), writer_(writer), notice_(notice) {}

  RunResult run(const std::atomic<bool>& stop);

 private:
  struct Connection {
    UniqueFd fd;
  };

  // Gives the reserve back to the process for the handler's work and takes it again after.
  class ReserveReleased {
   public:
    explicit ReserveReleased(Loop& loop) : loop_(loop) { loop_.reserve_.clear(); }
    ~ReserveReleased() { loop_.fill_reserve(); }
    ReserveReleased(const ReserveReleased&) = delete;
    ReserveReleased& operator=(const ReserveReleased&) = delete;

   private:
    Loop& loop_;
  };

  void fill_reserve() {
    while (reserve_.size() < kReserveDescriptors) {
      UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) return;  // what there is will do
      reserve_.push_back(std::move(fd));
    }
  }
  // Arms the listener again once an accept pause is over; false when that fails.
  bool resume_accepting();

  // Registers (op ADD) or re-arms (op MOD) `fd` for one readability event under `key`.
  bool arm(int op, int fd, std::uint64_t key) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = key;
    return ::epoll_ctl(epoll_.get(), op, fd, &ev) == 0;
  }
  int wait(epoll_event* events);
  Step accept_one();
  // One accept4 of a waiting connection, non-blocking and close-on-exec.
  int accept_connection();
  // Tells the handler of the run's first failed accept.
  void report_accept_failure(int err);
  Step read_message(std::uint64_t key);
  Step dispatch(std::uint64_t key, std::uint32_t kind, std::vector<std::uint8_t> body);
  Step handle_crash_request(std::uint64_t key, std::vector<std::uint8_t> body);
  Step drop(std::uint64_t key);

  UniqueFd listener_;
  UniqueFd epoll_;
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t next_key_ = 1;
  std::vector<UniqueFd> reserve_;
  std::optional<std::chrono::steady_clock::time_point> accept_paused_until_;
  bool accept_failure_reported_ = false;
  CrashServerHandler& handler_;
  const DumpWriter& writer_;
  const CrashRequestNotice& notice_;
};

RunResult Loop::run(const std::atomic<bool>& stop) {
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return tl::unexpected(CrashServerError::io(errno));
  if (!arm(EPOLL_CTL_ADD, listener_.get(), kListenerKey)) {
    return tl::unexpected(CrashServerError::io(errno));
  }
  fill_reserve();
  std::vector<epoll_event> events(kMaxEvents);
  for (;;) {
    if (stop.load()) return {};
    if (!resume_accepting()) return tl::unexpected(CrashServerError::io(errno));
    const int n = wait(events.data());
    if (n < 0) return tl::unexpected(CrashServerError::io(errno));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t key = events[i].data.u64;
      Step step;
      if (key == kListenerKey) {
        step = accept_one();
      } else if (connections_.contains(key)) {
        step = read_message(key);
      }
      if (step) return *step;
    }
  }
}

// Waits up to 10 ms in all; a signal does not cut the wait short.
int Loop::wait(epoll_event* events) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitTime;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    const int n = ::epoll_wait(epoll_.get(), events, kMaxEvents, static_cast<int>(left.count()));
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool Loop::resume_accepting() {
  if (!accept_paused_until_ || std::chrono::steady_clock::now() < *accept_paused_until_) {
    return true;
  }
  accept_paused_until_.reset();
  return arm(EPOLL_CTL_MOD, listener_.get(), kListenerKey);
}

Step Loop::accept_one() {
  int fd = accept_connection();
  if (fd < 0 && out_of_room(errno) && connections_.empty() && !reserve_.empty()) {
    // With a low limit the reserve can hold the very room the first connection needs, most
    // likely the application's own: with nobody else to keep it from, it gives way.
    reserve_.clear();
    fd = accept_connection();
    const int accept_errno = errno;
    fill_reserve();
    errno = accept_errno;
  }
  if (fd < 0) {
    const int err = errno;
    // A client that gave up, or nothing waiting after all, is no failure of ours.
    if (err != EAGAIN && err != EWOULDBLOCK && err != ECONNABORTED) report_accept_failure(err);
    if (out_of_room(err)) {
      // The listener stays disarmed until the pause is over.
      accept_paused_until_ = std::chrono::steady_clock::now() + kAcceptPause;
      return std::nullopt;
    }
  }
  // Any other failed accept is otherwise ignored: the listener is armed again below.
  if (fd >= 0) {
    UniqueFd conn(fd);
    // A peer of another user, or one past the connection limit, is closed here, unseen by
    // the handler.
    if (connections_.size() < kMaxConnections && peer_is_own_user(conn.get())) {
      const std::uint64_t key = next_key_++;
      if (!arm(EPOLL_CTL_ADD, conn.get(), key)) return end_run(CrashServerError::io(errno));
      connections_.emplace(key, Connection{std::move(conn)});
      // Like every handler call, with the reserve free: after it gave way, nothing else is.
      const ReserveReleased released(*this);
      if (handler_.on_client_connected(connections_.size()) == LoopControl::Leave) {
        return end_run();
      }
    }
  }
  if (!arm(EPOLL_CTL_MOD, listener_.get(), kListenerKey)) {
    return end_run(CrashServerError::io(errno));
  }
  return std::nullopt;
}

int Loop::accept_connection() {
  return retry_eintr(
      [&] { return ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
}

void Loop::report_accept_failure(int err) {
  if (accept_failure_reported_) return;
  accept_failure_reported_ = true;
  // The handler may need a descriptor or two to tell of it.
  const ReserveReleased released(*this);
  handler_.on_accept_failed(CrashServerError::io(err));
}

Step Loop::read_message(std::uint64_t key) {
  const int fd = connections_.at(key).fd.get();
  std::uint8_t header[ipc::kHeaderSize];
  // The real length of the waiting packet, so that its header cannot make us allocate.
  ssize_t n = retry_eintr(
      [&] { return ::recv(fd, header, sizeof header, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT); });
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Nothing there after all.
  } else if (n <= 0) {
    return drop(key);  // closed by the peer, or a receive error
  } else {
    const auto packet_size = static_cast<std::uint64_t>(n);
    if (packet_size < ipc::kHeaderSize) return drop(key);
    const std::uint32_t kind = ipc::get_u32(header);
    const std::uint32_t size = ipc::get_u32(header + 4);
    if (size > kMaxMessageBodySize || packet_size != ipc::kHeaderSize + std::uint64_t{size}) {
      return drop(key);
    }
    std::vector<std::uint8_t> body;
    if (size > 0) {
      body = handler_.alloc_message_buffer();
      body.resize(size);
    }
    iovec iov[2] = {{header, sizeof header}, {body.data(), body.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size > 0 ? 2 : 1;
    // No control buffer: descriptors passed along are closed by the kernel, never taken.
    n = retry_eintr([&] { return ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC); });
    if (n < 0 || static_cast<std::uint64_t>(n) != packet_size || (msg.msg_flags & MSG_TRUNC)) {
      return drop(key);
    }
    if (Step step = dispatch(key, kind, std::move(body))) return step;
    if (!connections_.contains(key)) return std::nullopt;  // dropped or done with
  }
  if (!arm(EPOLL_CTL_MOD, fd, key)) return end_run(CrashServerError::io(errno));
  return std::nullopt;
}

Step Loop::dispatch(std::uint64_t key, std::uint32_t kind, std::vector<std::uint8_t> body) {
  const int fd = connections_.at(key).fd.get();
  const ReserveReleased released(*this);
  switch (kind) {
    case ipc::kMsgCrash:
      return handle_crash_request(key, std::move(body));
    case ipc::kMsgPing:
      if (!send_packet(fd, ipc::kMsgPong, {})) return drop(key);
      return std::nullopt;
    case ipc::kMsgPong:
      return std::nullopt;
    case ipc::kMsgCrashAck:
    case ipc::kMsgUserReply:
      return drop(key);  // answers, not requests
    case ipc::kMsgAckedUser: {
      if (body.size() < ipc::kAckedPrefixSize) return drop(key);  // too short
      const std::uint64_t id = ipc::get_u64(body.data() + ipc::kAckedIdOffset);
      const std::uint32_t user_kind = ipc::get_u32(body.data() + ipc::kAckedKindOffset);
      if (user_kind > ipc::kMaxUserKind) return drop(key);  // reserved kind
      body.erase(body.begin(), body.begin() + ipc::kAckedPrefixSize);
      const std::uint8_t result = handler_.on_acked_message(user_kind, std::move(body));
      std::uint8_t reply[ipc::kReplySize];
      ipc::put_u64(reply + ipc::kReplyIdOffset, id);
      reply[ipc::kReplyResultOffset] = result;
      if (!send_packet(fd, ipc::kMsgUserReply, reply)) return drop(key);
      return std::nullopt;
    }
    default:
      handler_.on_user_message(kind - ipc::kUserKindBase, std::move(body));
      return std::nullopt;
  }
}

Step Loop::handle_crash_request(std::uint64_t key, std::vector<std::uint8_t> body) {
  auto node = connections_.extract(key);
  UniqueFd conn = std::move(node.mapped().fd);
  // The pid comes from the kernel; the body must agree with it.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return end_run(CrashServerError::io(errno));
  }
  if (cred.pid == 0) return end_run(CrashServerError::io("socket is not a connection"));
  if (body.size() != ipc::kCrashRequestBodySize) {
    return end_run(CrashServerError::io("client sent an incorrectly sized buffer"));
  }
  const pid_t pid = ipc::get_i32(body.data() + ipc::kPidOffset);
  const pid_t tid = ipc::get_i32(body.data() + ipc::kTidOffset);
  if (pid != cred.pid) return end_run(CrashServerError::peer_pid());
  if (notice_) notice_(pid, tid);

  LoopControl control = LoopControl::Continue;
  if (auto file = handler_.open_dump_file()) {
    const Status written = writer_ ? writer_(file->fd(), pid, tid, body)
                                   : Status(fail("no minidump writer is configured"));
    if (written) {
      control = handler_.on_dump_written(std::move(*file));
    } else {
      file->close();
      control = handler_.on_dump_written(
          tl::unexpected(CrashServerError::writer(written.error().joined())));
    }
  }
  send_packet(conn.get(), ipc::kMsgCrashAck, {});  // a failure changes nothing
  if (control == LoopControl::Leave) return end_run();
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, conn.get(), nullptr);
  control = handler_.on_client_disconnected(connections_.size());
  conn.reset();
  return control == LoopControl::Leave ? end_run() : std::nullopt;
}

Step Loop::drop(std::uint64_t key) {
  const ReserveReleased released(*this);
  auto node = connections_.extract(key);
  UniqueFd conn = std::move(node.mapped().fd);
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, conn.get(), nullptr);
  const LoopControl control = handler_.on_client_disconnected(connections_.size());
  conn.reset();
  return control == LoopControl::Leave ? end_run() : std::nullopt;
}

}  // namespace

tl::expected<void, CrashServerError> CrashServer::run(std::unique_ptr<CrashServerHandler> handler,
                                                      const std::atomic<bool>& stop) {
  if (!listener_ || handler == nullptr) return tl::unexpected(CrashServerError::io(EBADF));
  RunResult result;
  {
    Loop loop(std::move(listener_), *handler, writer_, notice_);
    result = loop.run(stop);
  }  // connections and listener closed here, before the handler goes
  handler.reset();
  return result;
}

}  // namespace vamu
