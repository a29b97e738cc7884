/*
 * Starts and drives a separate target process over a one-byte command channel, and plays the
 * monitor's side of the crash socket. start() forks and executes the program and waits for its
 * 'r'; then 'd' asks for a dump request, 'a' acknowledges it and 'q' ends the process. CrashSocket
 * binds, accepts one client, answers its pings and returns its crash request with the connection
 * still open, so that the caller decides when to acknowledge. Waits for data go through poll with
 * a time limit, so a silent peer gives an error instead of a hang.
 */
#include "minidump_writer/testing/test_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/proc_stat.h"
#include "crash_protocol/protocol.h"

namespace vamu::testing {
namespace {

constexpr int kTimeoutMs = 10000;

// A hangup also makes poll return 1, so true may mean a closed peer; callers tell the two apart by
// what recv returns. A signal restarts the wait with the full timeout.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return r == 1;
}

// Polls with WNOHANG because waitpid has no timeout of its own. The result is the raw wait status,
// to be taken apart with WIFEXITED and the like.
Result<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return fail("waitpid: " + os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the process did not end in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Result<LiveTarget> LiveTarget::start(const Options& options) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    return fail("socketpair: " + os_error_text(errno));
  }
  UniqueFd ours(sv[0]), theirs(sv[1]);
  const std::vector<std::string> args = {options.program, std::to_string(options.threads),
                                         std::to_string(options.heap_mib),
                                         options.churn ? "churn" : "still"};
  // Built before the fork: the child of a multithreaded process may make only async-signal-safe
  // calls until exec, which rules out allocating there.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return fail("fork: " + os_error_text(errno));
  if (pid == 0) {
    ::dup2(theirs.get(), 3);  // dup2 clears close-on-exec on the copy
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // With our copy of the child's end closed, a child that dies or fails to exec closes the last
  // one, and the wait below ends at once rather than after 10 s.
  theirs.reset();
  // Owns the child from here on, so the error return below kills and reaps it through the
  // destructor.
  LiveTarget target(pid, std::move(ours));
  char ready = 0;
  if (!wait_readable(target.channel_.get(), kTimeoutMs) ||
      ::recv(target.channel_.get(), &ready, 1, 0) != 1 || ready != 'r') {
    return fail("the live target did not start");
  }
  return target;
}

// The source gives up the process as well as the socket; otherwise its destructor would kill the
// target that the new object now owns.
LiveTarget::LiveTarget(LiveTarget&& other) noexcept
    : pid_(other.pid_), channel_(std::move(other.channel_)), reaped_(other.reaped_) {
  other.pid_ = -1;
  other.reaped_ = true;
}

LiveTarget::~LiveTarget() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Result<std::vector<std::uint8_t>> LiveTarget::request_dump() {
  const char d = 'd';
  if (::send(channel_.get(), &d, 1, MSG_NOSIGNAL) != 1) return fail("cannot reach the target");
  // The spare byte exposes an oversized packet: recv cuts a packet to the buffer, so with an exact
  // size a longer one would pass the length check.
  std::vector<std::uint8_t> body(ipc::kCrashRequestBodySize + 1);
  if (!wait_readable(channel_.get(), kTimeoutMs)) return fail("no dump request came");
  const ssize_t n = ::recv(channel_.get(), body.data(), body.size(), 0);
  if (n != static_cast<ssize_t>(ipc::kCrashRequestBodySize)) return fail("bad dump request");
  body.resize(static_cast<std::size_t>(n));
  return body;
}

Status LiveTarget::acknowledge() {
  const char a = 'a';
  if (::send(channel_.get(), &a, 1, MSG_NOSIGNAL) != 1) return fail("cannot reach the target");
  return {};
}

Result<int> LiveTarget::quit() {
  const char q = 'q';
  ::send(channel_.get(), &q, 1, MSG_NOSIGNAL);
  // The send result is ignored because a target that has already ended still has a status to
  // collect. On a timeout reaped_ stays false, and the destructor kills the process.
  auto status = wait_child(pid_, std::chrono::milliseconds(kTimeoutMs));
  if (status) reaped_ = true;
  return status;
}

Status ReceivedCrash::acknowledge() const {
  std::uint8_t header[ipc::kHeaderSize];
  ipc::put_header(header, ipc::kMsgCrashAck, 0);
  if (::send(connection.get(), header, sizeof header, MSG_NOSIGNAL | MSG_EOR) !=
      static_cast<ssize_t>(sizeof header)) {
    return fail("cannot send the acknowledgement: " + os_error_text(errno));
  }
  return {};
}

Result<CrashSocket> CrashSocket::open(const std::string& dir) {
  const std::string path = dir + "/crash.sock";
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("socket: " + os_error_text(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // bind creates the socket file, so it fails if crash.sock already exists in the directory.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 10) != 0) {
    return fail("bind/listen: " + os_error_text(errno));
  }
  return CrashSocket(path, std::move(fd));
}

Result<ReceivedCrash> CrashSocket::receive_crash() {
  if (!wait_readable(fd_.get(), kTimeoutMs)) return fail("no client connected");
  ReceivedCrash crash;
  crash.connection = UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!crash.connection.valid()) return fail("accept: " + os_error_text(errno));
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(crash.connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return fail("SO_PEERCRED: " + os_error_text(errno));
  }
  crash.peer_pid = cred.pid;
  // One recv takes one whole message from a sequenced-packet socket, so no reassembly is needed;
  // there is room for a header and 64 KiB of body.
  std::vector<std::uint8_t> packet(ipc::kHeaderSize + 64 * 1024);
  for (;;) {
    if (!wait_readable(crash.connection.get(), kTimeoutMs)) return fail("no crash request came");
    const ssize_t n = ::recv(crash.connection.get(), packet.data(), packet.size(), 0);
    // Covers a closed connection (0), a receive error (-1) and a packet too short to hold a
    // header.
    if (n < static_cast<ssize_t>(ipc::kHeaderSize)) return fail("the client went away");
    if (ipc::get_u32(packet.data()) != ipc::kMsgCrash) {
      // A ping gets its pong; other messages are not what this helper is for.
      if (ipc::get_u32(packet.data()) == ipc::kMsgPing) {
        std::uint8_t pong[ipc::kHeaderSize];
        ipc::put_header(pong, ipc::kMsgPong, 0);
        ::send(crash.connection.get(), pong, sizeof pong, MSG_NOSIGNAL | MSG_EOR);
      }
      continue;
    }
    crash.body.assign(packet.begin() + ipc::kHeaderSize, packet.begin() + n);
    return crash;
  }
}

std::string thread_states(pid_t pid) {
  std::string states;
  // With the error code, a process that has gone gives an empty range, and so an empty string,
  // instead of an exception.
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    pid_t tid = 0;
    const std::string name = e.path().filename();
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    // A thread that ends between the listing and this read is skipped, so the result can be
    // shorter than the listing.
    if (const auto stat = read_task_stat(pid, tid)) states.push_back(stat->state);
  }
  return states;
}

}  // namespace vamu::testing
