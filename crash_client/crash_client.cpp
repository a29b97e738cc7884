// Connecting to the monitor's socket and the ordinary (non-crash) messages.
#include "crash_client/crash_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "crash_client/client_internal.h"
#include "crash_protocol/protocol.h"

namespace vamu {
namespace {

// Exchanges messages with the monitor over a Unix SOCK_SEQPACKET socket, where one send makes one
// packet: a header with kind and body size, then the body. The public methods hand a body to
// send_packet and, when an answer is expected, block in wait_for until a matching packet or the
// deadline. CrashClient owns the descriptor, but the crash handler may be using the same one, so
// closing goes through close_socket, which detaches the handler first.
Status send_packet(int fd, std::uint32_t kind, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> packet(ipc::kHeaderSize + body.size());
  ipc::put_header(packet.data(), kind, static_cast<std::uint32_t>(body.size()));
  if (!body.empty()) std::memcpy(packet.data() + ipc::kHeaderSize, body.data(), body.size());
  // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could kill
  // the application.
  const ssize_t n =
      retry_eintr([&] { return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_EOR); });
  if (n < 0) return fail(detail::system_error(errno, "failed to send message"));
  if (static_cast<std::size_t>(n) != packet.size()) return fail("message was sent only in part");
  return {};
}

// Receives packets until one of `kind` arrives (for a reply, one carrying `id`); other
// packets are skipped. Returns that packet's body.
Result<std::vector<std::uint8_t>> wait_for(int fd, std::uint32_t kind, std::uint64_t id,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    // Recomputed each round so that skipped packets and interrupts do not extend the wait: with a
    // timeout of 5000 ms and an unrelated packet after 3000, the next poll gets about 2000. Less
    // than a full millisecond left truncates to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("timed out waiting for the monitor's answer");
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(detail::system_error(errno, "failed to wait for the monitor's answer"));
    if (r == 0) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(detail::system_error(errno, "failed to receive the monitor's answer"));
    if (n == 0) return fail("the monitor closed the connection");
    // Guards the subtraction below, which would wrap around for a packet shorter than the header.
    if (static_cast<std::size_t>(n) < ipc::kHeaderSize) continue;
    const std::uint32_t got_kind = ipc::get_u32(buf.data());
    const std::size_t body_size = static_cast<std::size_t>(n) - ipc::kHeaderSize;
    const std::uint8_t* body = buf.data() + ipc::kHeaderSize;
    if (got_kind != kind) continue;
    // The size is tested first so that the id is read only from received bytes; it also lets
    // send_acked_message index the reply without checking its length. A reply with another id,
    // such as a late one to a request that timed out, is dropped.
    if (kind == ipc::kMsgUserReply &&
        (body_size != ipc::kReplySize || ipc::get_u64(body + ipc::kReplyIdOffset) != id)) {
      continue;
    }
    return std::vector<std::uint8_t>(body, body + body_size);
  }
}

}  // namespace

Result<CrashClient> CrashClient::connect(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = socket_path.native();
  // A path that fills sun_path completely is accepted: the address length given to connect counts
  // the path bytes, so no terminating zero is needed.
  if (path.empty() || path.size() > sizeof addr.sun_path) {
    return fail("the socket path is empty or too long: " + path);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(detail::system_error(errno, "failed to create socket"));
  // Owns fd from here on, so the return after a failed connect closes it.
  CrashClient client(fd);
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const int r =
      retry_eintr([&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len); });
  if (r < 0) return fail(detail::system_error(errno, "failed to connect to " + path));
  return client;
}

CrashClient::CrashClient(CrashClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CrashClient& CrashClient::operator=(CrashClient&& other) noexcept {
  // Without this test a self-move would close the socket and keep -1.
  if (this != &other) {
    close_socket();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

CrashClient::~CrashClient() { close_socket(); }

void CrashClient::close_socket() {
  if (fd_ < 0) return;
  // Must precede the close: a closed number can be given to another file, and a crash would then
  // send its request there.
  detail::forget_crash_socket(fd_);
  ::close(fd_);
  fd_ = -1;
}

Status CrashClient::ping(std::chrono::milliseconds timeout) const {
  if (auto sent = send_packet(fd_, ipc::kMsgPing, {}); !sent) return sent;
  // The 0 is a filler, as wait_for compares ids only for kMsgUserReply.
  auto pong = wait_for(fd_, ipc::kMsgPong, 0, timeout);
  if (!pong) return fail(pong.error());
  return {};
}

Status CrashClient::send_user_message(std::uint32_t user_kind,
                                      std::span<const std::uint8_t> payload) const {
  if (user_kind > ipc::kMaxUserKind) return fail("user message kind is reserved");
  // A plain message carries its kind in the header, shifted by kUserKindBase; send_acked_message
  // puts it unshifted in the body.
  return send_packet(fd_, user_kind + ipc::kUserKindBase, payload);
}

Result<std::uint8_t> CrashClient::send_acked_message(std::uint64_t id, std::uint32_t user_kind,
                                                     std::span<const std::uint8_t> payload,
                                                     std::chrono::milliseconds timeout) const {
  if (user_kind > ipc::kMaxUserKind) return fail("user message kind is reserved");
  std::vector<std::uint8_t> body(ipc::kAckedPrefixSize + payload.size());
  ipc::put_u64(body.data() + ipc::kAckedIdOffset, id);
  ipc::put_u32(body.data() + ipc::kAckedKindOffset, user_kind);
  if (!payload.empty()) {
    std::memcpy(body.data() + ipc::kAckedPrefixSize, payload.data(), payload.size());
  }
  if (auto sent = send_packet(fd_, ipc::kMsgAckedUser, body); !sent) return fail(sent.error());
  auto reply = wait_for(fd_, ipc::kMsgUserReply, id, timeout);
  if (!reply) return fail(reply.error());
  return (*reply)[ipc::kReplyResultOffset];
}

}  // namespace vamu
