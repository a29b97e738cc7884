// Test fixture: a crash-dump server running on its own thread over a socket in a fresh
// temporary directory, with a handler that records every call and a fake minidump writer
// that records what it was given and writes a marker into the dump file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crash_protocol/protocol.h"
#include "crash_server/crash_server.h"
#include "test_support/temp_dir.h"

namespace vamu::testing {

using Bytes = std::vector<std::uint8_t>;
using RunResult = tl::expected<void, CrashServerError>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One packet: header and body.
inline Bytes packet(std::uint32_t kind, const Bytes& body) {
  Bytes p(ipc::kHeaderSize + body.size());
  ipc::put_header(p.data(), kind, static_cast<std::uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), p.begin() + ipc::kHeaderSize);
  return p;
}

inline Bytes acked_body(std::uint64_t id, std::uint32_t kind, const std::string& payload) {
  Bytes b(ipc::kAckedPrefixSize + payload.size());
  ipc::put_u64(b.data() + ipc::kAckedIdOffset, id);
  ipc::put_u32(b.data() + ipc::kAckedKindOffset, kind);
  std::copy(payload.begin(), payload.end(), b.begin() + ipc::kAckedPrefixSize);
  return b;
}

// A crash request body with the given pid and tid and a recognisable filling.
inline Bytes crash_body(pid_t pid, pid_t tid, std::size_t size = ipc::kCrashRequestBodySize) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  if (size >= ipc::kCrashRequestBodySize) {
    ipc::put_u32(b.data() + ipc::kPidOffset, static_cast<std::uint32_t>(pid));
    ipc::put_u32(b.data() + ipc::kTidOffset, static_cast<std::uint32_t>(tid));
  }
  return b;
}

// What the handler and the writer saw, and how they answer; shared with the test thread.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  Bytes last_payload;

  // Answers.
  LoopControl on_connected = LoopControl::Continue;
  LoopControl on_disconnected = LoopControl::Continue;
  LoopControl on_dump = LoopControl::Leave;
  std::uint8_t acked_result = 0x2A;
  bool open_fails = false;
  std::filesystem::path dump_dir;

  // The writer's view.
  std::optional<std::string> writer_fails;                 // its error text
  std::function<void(pid_t pid, pid_t tid)> writer_check;  // runs inside the writer
  pid_t writer_pid = 0;
  pid_t writer_tid = 0;
  pid_t notice_pid = 0;  // what the crash-request notice was told
  pid_t notice_tid = 0;
  Bytes writer_body;
  std::filesystem::path dump_path;

  void add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
    cv.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Waits (10 s at most) until `n` calls were recorded.
  bool wait_calls(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
};

class RecordingHandler : public CrashServerHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<Recorder> r) : r_(std::move(r)) {}

  Result<DumpFile> open_dump_file() override {
    r_->add("open_dump_file");
    if (r_->open_fails) return fail("cannot create dump file");
    const auto path = r_->dump_dir / ("dump" + std::to_string(++opened_) + ".dmp");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open failed");
    return DumpFile(fd, path);
  }
  LoopControl on_dump_written(tl::expected<DumpFile, CrashServerError> dump) override {
    if (dump) {
      r_->add("dump_written " + dump->path().filename().string());
    } else {
      r_->add("dump_written error " + std::to_string(static_cast<int>(dump.error().kind)) + " " +
              dump.error().text);
    }
    return r_->on_dump;
  }
  void on_user_message(std::uint32_t kind, Bytes payload) override {
    keep(payload);
    r_->add("user " + std::to_string(kind) + " " + std::string(payload.begin(), payload.end()));
  }
  std::uint8_t on_acked_message(std::uint32_t kind, Bytes payload) override {
    keep(payload);
    r_->add("acked " + std::to_string(kind) + " " + std::string(payload.begin(), payload.end()));
    return r_->acked_result;
  }
  Bytes alloc_message_buffer() override {
    r_->add("alloc");
    return {};
  }
  LoopControl on_client_connected(std::size_t n) override {
    r_->add("connected " + std::to_string(n));
    return r_->on_connected;
  }
  LoopControl on_client_disconnected(std::size_t n) override {
    r_->add("disconnected " + std::to_string(n));
    return r_->on_disconnected;
  }
  void on_accept_failed(const CrashServerError& error) override {
    r_->add("accept_failed " + error.text);
  }

 private:
  void keep(const Bytes& payload) {
    std::lock_guard lock(r_->mu);
    r_->last_payload = payload;
  }

  std::shared_ptr<Recorder> r_;
  int opened_ = 0;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_shared<Recorder>();
    rec_->dump_dir = dir_;
  }

  void TearDown() override {
    stop_ = true;
    if (run_.valid()) run_.wait();
    server_.reset();
    for (int fd : clients_) ::close(fd);
  }

  DumpWriter fake_writer() {
    return
        [rec = rec_](int fd, pid_t pid, pid_t tid, std::span<const std::uint8_t> body) -> Status {
          {
            std::lock_guard lock(rec->mu);
            rec->writer_pid = pid;
            rec->writer_tid = tid;
            rec->writer_body.assign(body.begin(), body.end());
          }
          if (rec->writer_check) rec->writer_check(pid, tid);
          const char marker[] = "MDMP-marker";
          if (::write(fd, marker, sizeof marker - 1) != sizeof marker - 1)
            return fail("write failed");
          if (rec->writer_fails) return fail(Error(*rec->writer_fails).context("dump failed"));
          return {};
        };
  }

  // Records the notice among the handler's calls, so its place among them shows.
  CrashRequestNotice recording_notice() {
    return [rec = rec_](pid_t pid, pid_t tid) {
      {
        std::lock_guard lock(rec->mu);
        rec->notice_pid = pid;
        rec->notice_tid = tid;
      }
      rec->add("notice");
    };
  }

  // Creates the server and starts its run on another thread.
  void start() {
    auto server = CrashServer::create(path_, fake_writer(), recording_notice());
    ASSERT_TRUE(server) << server.error().text;
    server_.emplace(std::move(*server));
    run_ = std::async(std::launch::async, [this] {
      return server_->run(std::make_unique<RecordingHandler>(rec_), stop_);
    });
  }

  // The run's result once it ended by itself (10 s at most).
  RunResult wait_run_end() {
    if (run_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      stop_ = true;
    }
    return run_.get();
  }
  bool run_ended() {
    return run_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }

  // A blocking client socket connected to the server; closed at tear-down.
  int connect_client() {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.native().size());
    const auto len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.native().size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
    clients_.push_back(fd);
    return fd;
  }

  static void send_raw(int fd, const Bytes& packet) {
    ASSERT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
  }

  // The next packet: nullopt when nothing came within `timeout_ms`, empty at end of stream.
  static std::optional<Bytes> recv_packet(int fd, int timeout_ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    Bytes buf(64 * 1024);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }

  // Ping and wait for the pong: everything sent before it has been handled.
  void sync(int fd) {
    send_raw(fd, packet(ipc::kMsgPing, {}));
    EXPECT_EQ(recv_packet(fd), packet(ipc::kMsgPong, {}));
  }

  TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
  std::filesystem::path path_ = dir_ / "monitor.sock";
  std::shared_ptr<Recorder> rec_;
  std::atomic<bool> stop_{false};
  std::optional<CrashServer> server_;
  std::future<RunResult> run_;
  std::vector<int> clients_;
};

}  // namespace vamu::testing
