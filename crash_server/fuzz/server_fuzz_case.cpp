// The fuzz case: a server on its own thread, up to three clients driven by the input.
//
// Input: byte 0 chooses the handler's answers; then actions, each one byte `op`:
//   op % 4 == 0  send a packet on client (op / 4) % 3; its length is the next two bytes
//                (little-endian, cut to what is left) and its bytes follow.
//                A crash request whose pid field holds 0x7FFFFFFF gets this
//                process's pid, so the fuzzer reaches the whole crash request path.
//   op % 4 == 1  close that client
//   op % 4 == 2  wait until the server has handled everything that client sent (a ping,
//                answered by a pong or by the connection closing)
//   op % 4 == 3  connect that client anew
#include "crash_server/fuzz/server_fuzz_case.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "crash_protocol/protocol.h"
#include "crash_server/crash_server.h"

namespace vamu::fuzz {
namespace {

constexpr int kClients = 3;
constexpr std::uint32_t kOwnPidPlaceholder = 0x7FFFFFFF;

// Checks the order and arguments of the handler's calls as they happen.
struct Checker {
  std::mutex mu;
  std::size_t open = 0;
  std::string fault;
  bool open_fails = false;
  LoopControl on_dump = LoopControl::Continue;
  LoopControl on_disconnected = LoopControl::Continue;

  void expect(bool ok, const char* what) {
    std::lock_guard lock(mu);
    if (!ok && fault.empty()) fault = what;
  }
};

class CheckingHandler : public CrashServerHandler {
 public:
  explicit CheckingHandler(Checker& c) : c_(c) {}
  Result<DumpFile> open_dump_file() override {
    if (c_.open_fails) return fail("no dump file");
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail("no /dev/null");
    return DumpFile(fd, "/dev/null");
  }
  LoopControl on_dump_written(tl::expected<DumpFile, CrashServerError> dump) override {
    c_.expect(dump.has_value() || dump.error().kind == CrashServerErrorKind::Writer,
              "dump result of the wrong kind");
    return c_.on_dump;
  }
  void on_user_message(std::uint32_t kind, std::vector<std::uint8_t>) override {
    c_.expect(kind <= ipc::kMaxUserKind, "plain user kind out of range");
  }
  std::uint8_t on_acked_message(std::uint32_t kind, std::vector<std::uint8_t>) override {
    c_.expect(kind <= ipc::kMaxUserKind, "acked user kind out of range");
    return 7;
  }
  std::vector<std::uint8_t> alloc_message_buffer() override { return {}; }
  LoopControl on_client_connected(std::size_t n) override {
    c_.expect(n == ++c_.open, "connection count wrong on connect");
    return LoopControl::Continue;
  }
  LoopControl on_client_disconnected(std::size_t n) override {
    c_.expect(c_.open > 0 && n == --c_.open, "connection count wrong on disconnect");
    return c_.on_disconnected;
  }

 private:
  Checker& c_;
};

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;  // the run already ended: nothing listens any more
  }
  return fd;
}

// Pings and waits for the pong or the end of the connection; false if neither comes.
bool wait_handled(int fd) {
  std::uint8_t ping[ipc::kHeaderSize];
  ipc::put_header(ping, ipc::kMsgPing, 0);
  if (::send(fd, ping, sizeof ping, MSG_NOSIGNAL | MSG_DONTWAIT) != sizeof ping) return true;
  std::vector<std::uint8_t> buf(64 * 1024);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;  // the fuzzer's own timers interrupt us
    if (r != 1) return false;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n <= 0) return true;
    if (n == ipc::kHeaderSize && ipc::get_u32(buf.data()) == ipc::kMsgPong) return true;
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(e);
    ++n;
  }
  return n;
}

// A fresh directory for one case's socket, removed with the case.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/crash_server_fuzz.XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string run_server_fuzz_case(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  const std::size_t descriptors_before = open_descriptors();
  Checker checker;
  const std::uint8_t options = data[0];
  checker.on_disconnected = (options & 1) ? LoopControl::Leave : LoopControl::Continue;
  checker.on_dump = (options & 2) ? LoopControl::Leave : LoopControl::Continue;
  checker.open_fails = (options & 4) != 0;
  const bool writer_fails = (options & 8) != 0;

  const TempDir dir;
  if (dir.path().empty()) return "no temporary directory";
  const std::string path = dir.path() + "/s";
  auto created = CrashServer::create(
      path, [writer_fails](int, pid_t, pid_t, std::span<const std::uint8_t>) -> Status {
        if (writer_fails) return fail("writer failed");
        return {};
      });
  if (!created) return "creation failed: " + created.error().text;
  std::optional<CrashServer> server(std::move(*created));
  std::atomic<bool> stop{false};
  auto run = std::async(std::launch::async, [&] {
    return server->run(std::make_unique<CheckingHandler>(checker), stop);
  });

  std::array<int, kClients> clients;
  for (int& c : clients) c = connect_to(path);
  std::string fault;
  std::size_t i = 1;
  while (i < data.size() && fault.empty()) {
    const std::uint8_t op = data[i++];
    int& client = clients[(op / 4) % kClients];
    switch (op % 4) {
      case 0: {
        std::size_t len = i < data.size() ? data[i++] : 0;
        if (i < data.size()) len |= std::size_t{data[i++]} << 8;
        len = std::min(len, data.size() - i);
        std::vector<std::uint8_t> packet(data.begin() + static_cast<std::ptrdiff_t>(i),
                                         data.begin() + static_cast<std::ptrdiff_t>(i + len));
        i += len;
        if (packet.size() == ipc::kHeaderSize + ipc::kCrashRequestBodySize &&
            ipc::get_u32(packet.data()) == ipc::kMsgCrash &&
            ipc::get_u32(packet.data() + ipc::kHeaderSize + ipc::kPidOffset) ==
                kOwnPidPlaceholder) {
          ipc::put_u32(packet.data() + ipc::kHeaderSize + ipc::kPidOffset,
                       static_cast<std::uint32_t>(::getpid()));
        }
        if (client >= 0) ::send(client, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
      }
      case 1:
        if (client >= 0) ::close(client);
        client = -1;
        break;
      case 2:
        if (client >= 0 && !wait_handled(client)) fault = "the server did not answer a ping";
        break;
      case 3:
        if (client >= 0) ::close(client);
        client = connect_to(path);
        break;
    }
  }

  stop = true;
  // Wake the loop so the flag is seen at once (the run may have ended already).
  const int waker = connect_to(path);
  if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    fault = "the run did not end after the stop flag";
  }
  const auto result = run.get();
  if (waker >= 0) ::close(waker);
  for (int c : clients) {
    if (c >= 0) ::close(c);
  }
  if (fault.empty() && !result) {
    // Only a crash request may end the run with an error, and only with these.
    const auto& e = result.error();
    const bool expected = e == CrashServerError::peer_pid() ||
                          e == CrashServerError::io("client sent an incorrectly sized buffer");
    if (!expected) fault = "unexpected run error: " + e.text;
  }
  server.reset();  // removes the socket file
  if (fault.empty() && open_descriptors() != descriptors_before) fault = "a descriptor leaked";
  std::lock_guard lock(checker.mu);
  return fault.empty() ? checker.fault : fault;
}

}  // namespace vamu::fuzz
