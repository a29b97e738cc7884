// The recording test server: blocking sockets, one connection at a time, a pipe to stop.
#include "net/testing/test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vamu::testing {
namespace {

// Runs a small HTTP server on its own thread: serve() accepts a connection, and handle() reads one
// request, records it and then behaves as the mode asks. Recorded requests, connection ends and
// the control flags are shared with the test's thread under mutex_, and changed_ wakes those who
// wait on them. The waits for socket data also watch the stop pipe, so the destructor can end
// them. RefusingPort stands apart and supplies a port on which nobody listens.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int listen_on_loopback(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it was.
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads into `buffer` until `stop_fd` is readable (false) or data came (true).
bool read_some(int fd, int stop_fd, std::string& buffer) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The stop pipe is looked at before the data, so a stopping server doesn't go on reading from
    // a client that keeps sending.
    if (fds[1].revents != 0) return false;
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    // 0 means the peer closed its side. Callers get the same false for a close, an error and a
    // stop.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; otherwise SIGPIPE could end the test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Parses the head; returns false when it is malformed.
bool parse_head(std::string_view head, RecordedRequest& request) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  // In "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from 5. No
  // space at all, or just one, makes the line malformed.
  if (sp1 == std::string_view::npos || sp1 == sp2) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    // The caller cuts the head before its blank line, so the last header has no CRLF; an empty
    // rest then ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = header.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
  }
  return true;
}

}  // namespace

// Names match without regard to case, and the first match wins; header_count() is the way to
// notice a repeated header.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [key, value] : headers) count += iequals(key, name) ? 1 : 0;
  return count;
}

TestHttpServer::TestHttpServer(ServerMode mode, int status) : mode_(mode), status_(status) {
  // Listening starts before the thread does, so once the constructor returns the port is known and
  // clients can connect, even if serve() hasn't run yet.
  listen_fd_ = listen_on_loopback(port_);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // The thread may be blocked in two ways, and each needs its own wake-up: the flag with
    // changed_ ends wait_released(), and the byte in the pipe ends a poll().
    stopping_ = true;
  }
  changed_.notify_all();
  // The byte is never read back, so the pipe stays readable and each later poll() sees the stop as
  // well.
  const char byte = 0;
  (void)!write(stop_pipe_[1], &byte, 1);
  // Joined before the descriptors are closed, since the thread still polls them until it returns.
  thread_.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// On a timeout this returns the ends seen so far, which may be fewer than `count`, so callers
// should check the size.
std::vector<ConnectionEnd> TestHttpServer::connection_ends(
    std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ends_.size() >= count; });
  return ends_;
}

void TestHttpServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void TestHttpServer::drop_bodies() {
  std::lock_guard lock(mutex_);
  drop_bodies_ = true;
}

bool TestHttpServer::wait_released() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_ || stopping_; });
  // Stopping wins over a release, so a held request isn't answered during shutdown.
  return !stopping_;
}

void TestHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Runs to its end before the next accept, so a held or silent connection keeps later clients
    // waiting in the listen queue.
    handle(fd);
    close(fd);
  }
}

void TestHttpServer::handle(int fd) {
  std::string buffer;
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!read_some(fd, stop_pipe_[0], buffer)) return;
  }
  RecordedRequest request;
  if (!parse_head(std::string_view(buffer).substr(0, head_end), request)) return;
  // Reads aren't aligned to the head's end, so the first body bytes may already be in the buffer.
  std::string rest = buffer.substr(head_end + 4);
  if (auto te = request.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
    request.chunked = true;
    for (;;) {
      std::size_t line_end;
      while ((line_end = rest.find("\r\n")) == std::string::npos) {
        if (!read_some(fd, stop_pipe_[0], rest)) return;
      }
      const std::size_t size = std::stoul(rest.substr(0, line_end), nullptr, 16);
      // A chunk is its size line, CRLF, the data and CRLF. For "5\r\nhello\r\n" line_end is 1 and
      // 1 + 2 + 5 + 2 = 10 bytes are needed; the data starts at 3.
      while (rest.size() < line_end + 2 + size + 2) {
        if (!read_some(fd, stop_pipe_[0], rest)) return;
      }
      request.body += rest.substr(line_end + 2, size);
      rest.erase(0, line_end + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    const std::size_t length = std::stoull(request.header("Content-Length").value_or("0"));
    while (rest.size() < length) {
      if (!read_some(fd, stop_pipe_[0], rest)) return;
    }
    request.body = rest.substr(0, length);
  }
  // Taken before the body may be dropped, so the record keeps the true size.
  request.body_size = request.body.size();
  {
    std::lock_guard lock(mutex_);
    // Swapping with an empty string gives up the memory, which clear() need not do.
    if (drop_bodies_) std::string().swap(request.body);
    // Recorded before any answer goes out, so a client that has its response can already find its
    // request in requests().
    requests_.push_back(request);
  }
  changed_.notify_all();

  switch (mode_) {
    case ServerMode::NeverAnswer: {
      // Silent until the client gives up or the server stops.
      std::string ignored;
      while (read_some(fd, stop_pipe_[0], ignored)) {
      }
      return;
    }
    case ServerMode::Hold:
      // The request is already recorded here, so a test can wait for it, act while the client is
      // waiting, and then call release().
      if (!wait_released()) return;
      [[fallthrough]];
    case ServerMode::Answer: {
      // serve() closes the connection after one request, which "Connection: close" tells the
      // client beforehand.
      const std::string response = "HTTP/1.1 " + std::to_string(status_) +
                                   " Test\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      send_all(fd, response);
      return;
    }
    case ServerMode::BodyAfterHeaders: {
      const std::string body(1 << 20, 'r');
      const std::string head = "HTTP/1.1 " + std::to_string(status_) +
                               " Test\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n";
      // A send that fails because the client left during the 1 MiB body counts as a reset too.
      bool reset = !send_all(fd, head) || !send_all(fd, body);
      // Then whatever the client does: close, or reset.
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      while (!reset) {
        if (poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) return;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // An orderly close reads as 0 and is recorded as Closed, ECONNRESET as Reset; another
        // error records nothing.
        if (n == 0) break;
        if (n < 0) reset = errno == ECONNRESET;
        if (n < 0 && !reset) return;
      }
      {
        std::lock_guard lock(mutex_);
        ends_.push_back(reset ? ConnectionEnd::Reset : ConnectionEnd::Closed);
      }
      changed_.notify_all();
      return;
    }
    case ServerMode::InterimThenStalledBody:
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
      [[fallthrough]];
    case ServerMode::StalledBody:
    case ServerMode::CutBody: {
      const std::string response = "HTTP/1.1 " + std::to_string(status_) +
                                   " Test\r\nContent-Length: 1000\r\n\r\nthe first bytes";
      // 1000 bytes are promised and 15 sent. CutBody returns so that the connection closes early;
      // the stalled modes keep it open until the client leaves or the server stops.
      if (!send_all(fd, response) || mode_ == ServerMode::CutBody) return;
      std::string ignored;
      while (read_some(fd, stop_pipe_[0], ignored)) {
      }
      return;
    }
    case ServerMode::Forward: {
      // Only plain http targets of the form http://127.0.0.1:PORT/path are forwarded.
      const std::string prefix = "http://127.0.0.1:";
      if (!request.target.starts_with(prefix)) return;
      const std::size_t slash = request.target.find('/', prefix.size());
      const auto port = static_cast<std::uint16_t>(
          std::stoi(request.target.substr(prefix.size(), slash - prefix.size())));
      const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string out =
            request.method + " " + request.target.substr(slash) + " " + request.version + "\r\n";
        for (const auto& [key, value] : request.headers) {
          // These headers concern the client's own connection. The "Connection: close" added below
          // replaces them, as the loop that collects the response ends when the upstream closes.
          if (iequals(key, "Proxy-Connection") || iequals(key, "Connection")) continue;
          out += key + ": " + value + "\r\n";
        }
        out += "Connection: close\r\n\r\n" + request.body;
        std::string response;
        if (send_all(upstream, out)) {
          while (read_some(upstream, stop_pipe_[0], response)) {
          }
        }
        send_all(fd, response);
      }
      close(upstream);
      return;
    }
  }
}

// The socket is bound but never listens, so connecting to the port is refused, while the binding
// keeps the port taken for the object's lifetime.
RefusingPort::RefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace vamu::testing
