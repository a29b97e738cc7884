// A one-thread HTTP/1.1 server on 127.0.0.1 for the network and upload tests: it records every
// request exactly (method, target, headers, body) and then answers with a chosen status, holds the
// answer until released, never answers, answers with a body that stalls or is cut short, or
// forwards the request as a proxy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vamu::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, or the absolute URL a proxy receives
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;           // exactly the bytes after the head (chunked bodies de-chunked)
  std::size_t body_size = 0;  // also kept when the server drops bodies
  bool chunked = false;

  // The value of the first header with this name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

enum class ServerMode {
  Answer,       // answer at once with the status
  Hold,         // answer once release() has been called
  NeverAnswer,  // read the request, then keep the connection open and silent
  Forward,      // act as an HTTP proxy: send the request on to the URL it names
  // Answer with the status and a body that promises more than it brings: the first bytes,
  // then silence until the client leaves (StalledBody) or the connection closed at once
  // (CutBody); InterimThenStalledBody sends "100 Continue" first.
  StalledBody,
  CutBody,
  InterimThenStalledBody,
  // Answer with the status, then a body of 1 MiB (more than a client takes in one read), and
  // note how the client ends the connection (connection_ends).
  BodyAfterHeaders,
};

// How a client ended a connection: an orderly close, or a reset (which a client sends when it
// closes with bytes it has not read).
enum class ConnectionEnd { Closed, Reset };

class TestHttpServer {
 public:
  explicit TestHttpServer(ServerMode mode = ServerMode::Answer, int status = 200);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const;
  // Waits until `count` requests have been read completely; false on time-out.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` connections of a BodyAfterHeaders server have ended and returns how
  // each did; fewer on time-out.
  std::vector<ConnectionEnd> connection_ends(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Lets a Hold server answer the requests it holds and every later one.
  void release();
  // Keeps only the sizes of later bodies (for benchmarks that post many large bodies).
  void drop_bodies();

 private:
  void serve();
  void handle(int fd);
  bool wait_released();

  ServerMode mode_;
  int status_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  std::vector<ConnectionEnd> ends_;
  bool released_ = false;
  bool drop_bodies_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A TCP port on 127.0.0.1 that refuses connections: bound for the object's life (so no
// other test can take it) but never listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace vamu::testing
