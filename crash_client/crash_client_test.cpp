// The client against a peer written here from the wire format (not the server), so the bytes
// the application sends are checked on their own: messages, replies, and real crashes of
// crashing_program with the crash request they produce.
#include "crash_client/crash_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crash_protocol/protocol.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::ChildProcess;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A listening socket in its own temporary directory, speaking the wire format by hand.
class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listen_fd_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listen_fd_, 10), 0);
  }
  void TearDown() override {
    for (int fd : conns_) ::close(fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  // Accepts one connection; -1 when none comes within 10 s.
  int accept_one() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return -1;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) conns_.push_back(fd);
    return fd;
  }

  // One whole packet; empty when the peer closed or nothing came within `timeout`.
  static Bytes recv_packet(int fd, int timeout_ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return {};
    Bytes buf(64 * 1024);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }

  static void send_packet(int fd, std::uint32_t kind, const Bytes& body) {
    Bytes packet(ipc::kHeaderSize + body.size());
    ipc::put_header(packet.data(), kind, static_cast<std::uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), packet.begin() + ipc::kHeaderSize);
    ASSERT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
  }

  static Bytes reply_body(std::uint64_t id, std::uint8_t result) {
    Bytes body(ipc::kReplySize);
    ipc::put_u64(body.data(), id);
    body[ipc::kReplyResultOffset] = result;
    return body;
  }

  testing::TempDir dir_;
  const std::string path_ = dir_ / "s";
  int listen_fd_ = -1;
  std::vector<int> conns_;
};

// A client connected to the peer, and the peer's end of its connection.
class ConnectedClient : public RawPeer {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RawPeer::SetUp());
    auto client = CrashClient::connect(path_);
    ASSERT_TRUE(client) << client.error().message();
    client_.emplace(std::move(*client));
    conn_ = accept_one();
    ASSERT_GE(conn_, 0);
  }

  std::optional<CrashClient> client_;
  int conn_ = -1;
};

TEST_F(ConnectedClient, PingSendsAnEmptyPingAndTakesThePong) {
  std::thread peer([&] {
    const Bytes got = recv_packet(conn_);
    EXPECT_EQ(got, (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    send_packet(conn_, ipc::kMsgPong, {});
  });
  EXPECT_TRUE(client_->ping());
  peer.join();
}

TEST_F(ConnectedClient, PingFailsWhenTheMonitorCloses) {
  std::thread peer([&] {
    EXPECT_FALSE(recv_packet(conn_).empty());
    ::shutdown(conn_, SHUT_RDWR);
  });
  auto r = client_->ping();
  peer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the monitor closed the connection");
}

struct PlainCase {
  const char* name;
  std::uint32_t user_kind;
  std::string payload;
  Bytes wire;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainMessage : public ConnectedClient, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainMessage, TravelsAsOnePacketWithTheKindOffset) {
  ASSERT_TRUE(client_->send_user_message(GetParam().user_kind, bytes(GetParam().payload)));
  EXPECT_EQ(recv_packet(conn_), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainMessage,
    ::testing::Values(
        PlainCase{"Kind1WithoutPayload", 1, "", {5, 0, 0, 0, 0, 0, 0, 0}},
        PlainCase{"LowestKindWithPayload", 0, "ab", {4, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}},
        PlainCase{"HighestKind", 0xFFFFFFF9, "x", {0xFD, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 'x'}}),
    vamu::testing::RowName());

TEST_F(ConnectedClient, ReservedUserKindsAreRefusedWithoutSending) {
  EXPECT_FALSE(client_->send_user_message(0xFFFFFFFA, {}));
  EXPECT_FALSE(client_->send_acked_message(1, 0xFFFFFFFA, {}, 100ms));
  EXPECT_TRUE(recv_packet(conn_, 50).empty());
}

TEST_F(ConnectedClient, AckedMessageWaitsForTheReplyWithItsOwnId) {
  std::thread peer([&] {
    const Bytes got = recv_packet(conn_);
    EXPECT_EQ(got, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 15, 0, 0, 0,  // header
                          7,    0,    0,    0,    0,  0, 0, 0,  // id
                          2,    0,    0,    0,                  // user kind
                          'a',  'b',  'c'}));
    // A stale reply for another id and a pong come first; the client must skip them.
    send_packet(conn_, ipc::kMsgUserReply, reply_body(6, 9));
    send_packet(conn_, ipc::kMsgPong, {});
    send_packet(conn_, ipc::kMsgUserReply, reply_body(7, 0x2A));
  });
  auto r = client_->send_acked_message(7, 2, bytes("abc"));
  peer.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, 0x2A);
}

TEST_F(ConnectedClient, AckedMessageWithEmptyPayloadIsTwelveBytes) {
  std::thread peer([&] {
    const Bytes got = recv_packet(conn_);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(ipc::get_u32(got.data() + 4), 12u);
    send_packet(conn_, ipc::kMsgUserReply, reply_body(ipc::get_u64(got.data() + 8), 1));
  });
  auto r = client_->send_acked_message(0xFFFFFFFFFFFFFFFFull, 1, {});
  peer.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1);
}

TEST_F(ConnectedClient, AckedMessageTimesOutWithoutReply) {
  auto r = client_->send_acked_message(1, 1, bytes("{}"), 50ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timed out waiting for the monitor's answer");
}

TEST(CrashClientConnect, FailsWithTheSystemError) {
  auto missing = CrashClient::connect("/nonexistent-dir-for-crash-client/s");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().causes().back(), "No such file or directory (os error 2)");
  EXPECT_FALSE(CrashClient::connect(""));
  EXPECT_FALSE(CrashClient::connect(std::string(109, 'a')));
}

// --- Real crashes -------------------------------------------------------------------------

struct CrashCase {
  std::string mode;
  int signal;
  int code;
  bool on_other_thread;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

std::string crash_case_name(const ::testing::TestParamInfo<CrashCase>& info) {
  std::string name = info.param.mode;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Offsets inside the ucontext_t and the FXSAVE image used to cross-check the request.
constexpr std::size_t kRipOffset = 40 + 16 * 8;  // gregs start at 40, REG_RIP is 16
constexpr std::size_t kFcwOffset = 0;
constexpr std::size_t kMxcsrOffset = 24;

class RealCrash : public RawPeer, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RealCrash, SendsTheRequestWaitsForTheAckAndDiesByItsSignal) {
  const CrashCase& c = GetParam();
  auto child = ChildProcess::spawn({CRASHING_PROGRAM, path_, c.mode});
  ASSERT_TRUE(child) << child.error().message();
  const int conn = accept_one();
  ASSERT_GE(conn, 0);
  const Bytes packet = recv_packet(conn);
  ASSERT_EQ(packet.size(), ipc::kHeaderSize + ipc::kCrashRequestBodySize);
  EXPECT_EQ(ipc::get_u32(packet.data()), ipc::kMsgCrash);
  EXPECT_EQ(ipc::get_u32(packet.data() + 4), ipc::kCrashRequestBodySize);
  const std::uint8_t* body = packet.data() + ipc::kHeaderSize;
  const std::uint8_t* si = body + ipc::kSiginfoOffset;

  const pid_t pid = ipc::get_i32(body + ipc::kPidOffset);
  const pid_t tid = ipc::get_i32(body + ipc::kTidOffset);
  EXPECT_EQ(pid, child->pid());
  if (c.on_other_thread) {
    EXPECT_NE(tid, pid);
  } else {
    EXPECT_EQ(tid, pid);
  }
  EXPECT_EQ(ipc::get_u32(si + ipc::kSiginfoSignoOffset), static_cast<std::uint32_t>(c.signal));
  EXPECT_EQ(ipc::get_i32(si + ipc::kSiginfoCodeOffset), c.code);

  const std::uint64_t addr = ipc::get_u64(si + ipc::kSiginfoAddrOffset);
  const std::uint64_t rip = ipc::get_u64(body + kRipOffset);
  EXPECT_NE(rip, 0u);
  switch (c.signal) {
    case SIGSEGV:  // every SIGSEGV case writes through null
      EXPECT_EQ(addr, 0u);
      break;
    case SIGILL:
    case SIGFPE:  // the faulting instruction
      EXPECT_EQ(addr, rip);
      break;
    case SIGBUS:
      EXPECT_NE(addr, 0u);
      break;
    case SIGABRT:  // sent by the process itself: the sender's pid, no address
      EXPECT_EQ(ipc::get_u32(si + 12), static_cast<std::uint32_t>(pid));
      EXPECT_EQ(addr, 0u);
      break;
  }
  // The floating-point state was copied, not left as zeros: the default control words.
  const std::uint8_t* fp = body + ipc::kFpStateOffset;
  EXPECT_EQ(fp[kFcwOffset] | fp[kFcwOffset + 1] << 8, 0x037F);
  EXPECT_EQ(ipc::get_u32(fp + kMxcsrOffset) & 0x1F80u, 0x1F80u);

  // The process waits for the acknowledgement, with the crashing thread still there.
  EXPECT_TRUE(child->running());
  const auto task = "/proc/" + std::to_string(pid) + "/task";
  EXPECT_TRUE(std::filesystem::exists(task + "/" + std::to_string(tid)));
  if (c.mode == "many-threads") {
    const auto n = std::distance(std::filesystem::directory_iterator(task),
                                 std::filesystem::directory_iterator());
    EXPECT_GE(n, 17);
  }
  send_packet(conn, ipc::kMsgCrashAck, {});
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
  EXPECT_EQ(WTERMSIG(*status), c.signal);
}

INSTANTIATE_TEST_SUITE_P(Modes, RealCrash,
                         ::testing::Values(CrashCase{"null", SIGSEGV, SEGV_MAPERR, false},
                                           CrashCase{"abort", SIGABRT, SI_TKILL, false},
                                           CrashCase{"illegal", SIGILL, ILL_ILLOPN, false},
                                           CrashCase{"fpe", SIGFPE, FPE_INTDIV, false},
                                           CrashCase{"bus", SIGBUS, BUS_ADRERR, false},
                                           CrashCase{"thread", SIGSEGV, SEGV_MAPERR, true},
                                           CrashCase{"many-threads", SIGSEGV, SEGV_MAPERR, false}),
                         crash_case_name);

// Without an acknowledgement the process still dies by its signal: when the monitor goes
// away, and when the time-out passes.
TEST_F(RawPeer, CrashWithoutAckStillDiesWhenTheMonitorCloses) {
  auto child = ChildProcess::spawn({CRASHING_PROGRAM, path_, "null"});
  ASSERT_TRUE(child);
  const int conn = accept_one();
  ASSERT_GE(conn, 0);
  ASSERT_EQ(recv_packet(conn).size(), ipc::kHeaderSize + ipc::kCrashRequestBodySize);
  EXPECT_TRUE(child->running());
  ::shutdown(conn, SHUT_RDWR);
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
}

TEST_F(RawPeer, CrashWithoutAckDiesAfterTheTimeout) {
  auto child = ChildProcess::spawn({CRASHING_PROGRAM, path_, "illegal", "--ack-timeout-ms", "100"});
  ASSERT_TRUE(child);
  const int conn = accept_one();
  ASSERT_GE(conn, 0);
  ASSERT_EQ(recv_packet(conn).size(), ipc::kHeaderSize + ipc::kCrashRequestBodySize);
  // The connection stays open and silent.
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGILL);
}

TEST_F(RawPeer, ProgramSendsItsMessagesInOrderBeforeExiting) {
  auto child = ChildProcess::spawn({CRASHING_PROGRAM, path_, "exit", "--ping", "--message",
                                    "1:plain", "--acked", "2:{\"a\":1}"});
  ASSERT_TRUE(child);
  const int conn = accept_one();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(recv_packet(conn), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
  send_packet(conn, ipc::kMsgPong, {});
  const Bytes plain = recv_packet(conn);
  ASSERT_EQ(plain.size(), 13u);
  EXPECT_EQ(ipc::get_u32(plain.data()), 5u);
  EXPECT_EQ(std::string(plain.begin() + 8, plain.end()), "plain");
  const Bytes acked = recv_packet(conn);
  ASSERT_EQ(acked.size(), 8u + 12u + 7u);
  EXPECT_EQ(ipc::get_u32(acked.data() + 16), 2u);
  EXPECT_EQ(std::string(acked.begin() + 20, acked.end()), "{\"a\":1}");
  send_packet(conn, ipc::kMsgUserReply, reply_body(ipc::get_u64(acked.data() + 8), 3));
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(child->read_stdout(), "pong\nreply 2 3\n");
  // The process closed its socket on exit.
  EXPECT_TRUE(recv_packet(conn).empty());
}

TEST_F(RawPeer, ProgramRejectsAnUnknownMode) {
  auto child = ChildProcess::spawn({CRASHING_PROGRAM, path_, "explode"});
  ASSERT_TRUE(child);
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
}

// --- Alternate signal stacks ---------------------------------------------------------------

// Whether this process can read the byte at `p` (writing it into a pipe reads it).
bool readable(const void* p) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const bool ok = ::write(fds[1], p, 1) == 1;
  ::close(fds[0]);
  ::close(fds[1]);
  return ok;
}

stack_t current_signal_stack() {
  stack_t ss{};
  ::sigaltstack(nullptr, &ss);
  return ss;
}

// Run in a child of their own, each problem a line of output: the calls change the calling
// thread's signal stack, which this test program (or its sanitizer) may have set for itself.
TEST(ThreadSignalStack, FitsTheSignalFrameHasAGuardPageAndIsFreedWithItsThread) {
  const auto out = testing::run_in_child({}, [] {
    // Whatever this program's sanitizer set up goes, so that the thread has none.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    if (auto r = install_thread_signal_stack(); !r)
      std::printf("failed: %s\n", r.error().joined().c_str());
    const stack_t ss = current_signal_stack();
    const std::size_t frame = ::getauxval(AT_MINSIGSTKSZ);
    if (ss.ss_flags != 0) std::printf("flags %d\n", ss.ss_flags);
    // Room for this CPU's signal frame and a handler: at least the C library's advice.
    if (ss.ss_size < frame + 16 * 1024 ||
        ss.ss_size < static_cast<std::size_t>(::sysconf(_SC_SIGSTKSZ))) {
      std::printf("size %zu for a frame of %zu\n", ss.ss_size, frame);
    }
    auto* low = static_cast<char*>(ss.ss_sp);
    if (!readable(low) || !readable(low + ss.ss_size - 1)) std::printf("stack not readable\n");
    if (readable(low - 1)) std::printf("no guard page below the stack\n");
    // A second call keeps the stack the thread has.
    if (!install_thread_signal_stack() || current_signal_stack().ss_sp != ss.ss_sp) {
      std::printf("a second call replaced the stack\n");
    }

    // A thread of its own gets one of its own, freed when it ends.
    void* thread_stack = nullptr;
    std::thread([&] {
      ::sigaltstack(&off, nullptr);
      if (!install_thread_signal_stack()) std::printf("the thread's call failed\n");
      thread_stack = current_signal_stack().ss_sp;
    }).join();
    if (thread_stack == nullptr || thread_stack == ss.ss_sp)
      std::printf("no stack of the thread's own\n");
    if (thread_stack != nullptr && readable(thread_stack))
      std::printf("the thread's stack outlived it\n");

    // A stack the application set is kept.
    static char own[64 * 1024];
    std::thread([] {
      stack_t mine{};
      mine.ss_sp = own;
      mine.ss_size = sizeof own;
      ::sigaltstack(&mine, nullptr);
      if (!install_thread_signal_stack() || current_signal_stack().ss_sp != own) {
        std::printf("the application's stack was replaced\n");
      }
      // Not left set at the thread's end, where a sanitizer would unmap it as its own.
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }).join();
    std::fflush(stdout);
  });
  EXPECT_EQ(out.exit_status, 0) << out.err;
  EXPECT_EQ(out.out, "");
}

}  // namespace
}  // namespace vamu
