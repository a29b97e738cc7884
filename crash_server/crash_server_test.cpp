// The crash-dump server over real sockets: creation and removal of the socket file, framing,
// replies, dropped connections, the stop flag and the loop's answers to the handler.
#include "crash_server/crash_server.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "crash_server/testing/server_test_fixture.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"

namespace vamu::testing {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// --- Creating and dropping --------------------------------------------------------------

struct NameCase {
  std::string label;
  std::function<std::string(const std::filesystem::path& dir)> path;
  CrashServerErrorKind kind;
  std::string text;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class CreateFails : public ServerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(CreateFails, WithTheKindAndText) {
  auto server = CrashServer::create(GetParam().path(dir_), fake_writer());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().kind, GetParam().kind);
  EXPECT_EQ(server.error().text, GetParam().text);
}

// Fills a path in `dir` up to `total` bytes.
std::string path_of_length(const std::filesystem::path& dir, std::size_t total) {
  std::string p = dir.string() + "/";
  return p + std::string(total - p.size(), 's');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFails,
    ::testing::Values(
        NameCase{"Empty", [](auto&) { return std::string(); }, CrashServerErrorKind::BadName,
                 "the socket name is invalid"},
        NameCase{"NameOf109Bytes", [](auto& d) { return path_of_length(d, 109); },
                 CrashServerErrorKind::BadName, "the socket name is invalid"},
        NameCase{"NulInsideTheName", [](auto& d) { return d.string() + std::string("/a\0b", 4); },
                 CrashServerErrorKind::BadName, "the socket name is invalid"},
        NameCase{"MissingDirectory", [](auto& d) { return d.string() + "/no/such/s"; },
                 CrashServerErrorKind::IoError, "No such file or directory (os error 2)"},
        NameCase{"DirectoryInTheWay", [](auto& d) { return d.string(); },
                 CrashServerErrorKind::IoError, "Address already in use (os error 98)"}),
    vamu::testing::RowName());

TEST_F(ServerTest, PathOfExactly108BytesServes) {
  path_ = path_of_length(dir_, 108);
  start();
  const int c = connect_client();
  sync(c);
  EXPECT_EQ(rec_->snapshot(), Calls{"connected 1"});
}

TEST_F(ServerTest, StaleSocketFileIsReplaced) {
  // A socket file left behind by an earlier run (bound, then closed without unlinking).
  const int old = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path_.c_str());
  ASSERT_EQ(::bind(old, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(old);
  ASSERT_TRUE(std::filesystem::is_socket(path_));
  start();
  sync(connect_client());
}

TEST_F(ServerTest, RegularFileAtThePathIsNeitherDeletedNorReplaced) {
  std::ofstream(path_) << "precious";
  auto server = CrashServer::create(path_, fake_writer());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().text, "Address already in use (os error 98)");
  std::ifstream in(path_);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
}

TEST_F(ServerTest, SocketFileIsForItsOwnerOnly) {
  // Whatever the process's umask, the socket is born 0600 and the umask is left as it was.
  for (const mode_t umask_before : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const mode_t saved = ::umask(umask_before);
    auto server = CrashServer::create(path_, fake_writer());
    const mode_t umask_after = ::umask(saved);
    ASSERT_TRUE(server);
    EXPECT_EQ(umask_after, umask_before);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << umask_before;
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

TEST_F(ServerTest, DroppingRemovesOnlyTheSocketItBound) {
  auto first = CrashServer::create(path_, fake_writer());
  ASSERT_TRUE(first);
  {
    // A newer server takes the path over; dropping the older one must leave it alone.
    auto newer = CrashServer::create(path_, fake_writer());
    ASSERT_TRUE(newer);
    struct stat before {};
    ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
    first = tl::unexpected(CrashServerError::bad_name());  // drops the first server
    struct stat after {};
    ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ServerTest, DroppingAfterTheRunRemovesTheSocketFile) {
  stop_ = true;
  start();
  EXPECT_TRUE(wait_run_end());
  EXPECT_TRUE(std::filesystem::exists(path_));
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ServerTest, ServerRunsOnlyOnce) {
  auto server = CrashServer::create(path_, fake_writer());
  ASSERT_TRUE(server);
  std::atomic<bool> stop{true};
  EXPECT_TRUE(server->run(std::make_unique<RecordingHandler>(rec_), stop));
  auto again = server->run(std::make_unique<RecordingHandler>(rec_), stop);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, CrashServerErrorKind::IoError);
}

// --- Stop flag ---------------------------------------------------------------------------

TEST_F(ServerTest, StopFlagSetBeforeTheRunEndsItWithoutHandlingAnything) {
  stop_ = true;
  auto server = CrashServer::create(path_, fake_writer());
  ASSERT_TRUE(server);
  server_.emplace(std::move(*server));
  const int c = connect_client();  // waiting in the backlog
  send_raw(c, packet(ipc::kMsgPing, {}));
  EXPECT_TRUE(server_->run(std::make_unique<RecordingHandler>(rec_), stop_));
  EXPECT_TRUE(rec_->snapshot().empty());
  EXPECT_EQ(recv_packet(c), Bytes{});  // closed without a pong
}

TEST_F(ServerTest, StopFlagSetDuringTheRunEndsItAndClosesConnections) {
  start();
  const int c = connect_client();
  sync(c);
  stop_ = true;
  EXPECT_TRUE(wait_run_end());
  EXPECT_EQ(recv_packet(c), Bytes{});
  EXPECT_EQ(rec_->snapshot(), Calls{"connected 1"});  // ending the run calls nothing
}

// --- Messages ----------------------------------------------------------------------------

TEST_F(ServerTest, PingGetsAnEmptyPongAndTheClientStaysConnected) {
  start();
  const int c = connect_client();
  send_raw(c, packet(ipc::kMsgPing, {}));
  EXPECT_EQ(recv_packet(c), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  send_raw(c, packet(ipc::kMsgPing, bytes("ignored")));
  EXPECT_EQ(recv_packet(c), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rec_->snapshot(), (Calls{"connected 1", "alloc"}));
}

struct MessageCase {
  std::string label;
  Bytes packet;
  Calls calls;  // after "connected 1"
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

class HandledMessage : public ServerTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HandledMessage, ReachesTheHandlerAndKeepsTheConnection) {
  start();
  const int c = connect_client();
  send_raw(c, GetParam().packet);
  sync(c);
  Calls expected{"connected 1"};
  expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
  EXPECT_EQ(rec_->snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandledMessage,
    ::testing::Values(
        MessageCase{"PlainKind5IsUserKind1", packet(5, bytes("abc")), {"alloc", "user 1 abc"}},
        MessageCase{"PlainEmptyBodyTakesNoBuffer", packet(5, {}), {"user 1 "}},
        MessageCase{"LowestUserKind", packet(4, bytes("x")), {"alloc", "user 0 x"}},
        MessageCase{
            "HighestPlainKind", packet(0xFFFFFFFD, bytes("z")), {"alloc", "user 4294967289 z"}},
        MessageCase{"PongFromAClientIsIgnored", packet(ipc::kMsgPong, {}), {}}),
    vamu::testing::RowName());

struct AckedCase {
  std::string label;
  Bytes body;
  std::uint64_t id;
  Calls calls;  // after "connected 1", "alloc"
};

void PrintTo(const AckedCase& c, std::ostream* os) { *os << c.label; }

class AckedMessage : public ServerTest, public ::testing::WithParamInterface<AckedCase> {};

TEST_P(AckedMessage, IsAnsweredWithItsIdAndTheHandlersByte) {
  rec_->acked_result = 0x2A;
  start();
  const int c = connect_client();
  send_raw(c, packet(ipc::kMsgAckedUser, GetParam().body));
  auto reply = recv_packet(c);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 17u);
  EXPECT_EQ(ipc::get_u32(reply->data()), ipc::kMsgUserReply);
  EXPECT_EQ(ipc::get_u32(reply->data() + 4), 9u);
  EXPECT_EQ(ipc::get_u64(reply->data() + 8), GetParam().id);
  EXPECT_EQ((*reply)[16], 0x2A);
  sync(c);  // still connected
  Calls expected{"connected 1", "alloc"};
  expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
  EXPECT_EQ(rec_->snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AckedMessage,
    ::testing::Values(
        AckedCase{"Id7Kind2EmptyPayload", acked_body(7, 2, ""), 7, {"acked 2 "}},
        AckedCase{"HighestIdWithPayload",
                  acked_body(0xFFFFFFFFFFFFFFFFull, 1, "{\"a\":1}"),
                  0xFFFFFFFFFFFFFFFFull,
                  {"acked 1 {\"a\":1}"}},
        AckedCase{"HighestUserKind", acked_body(1, 0xFFFFFFF9, "q"), 1, {"acked 4294967289 q"}}),
    vamu::testing::RowName());

// Packets that drop their connection: the client sees the end of the stream, the handler
// only hears of the disconnect, and the server goes on serving.
struct DropCase {
  std::string label;
  Bytes packet;
  bool takes_buffer;  // the body was read before the connection was dropped
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.label; }

Bytes header_claiming(std::uint32_t kind, std::uint32_t size, std::size_t real_body) {
  Bytes p(ipc::kHeaderSize + real_body, 0x55);
  ipc::put_header(p.data(), kind, size);
  return p;
}

class DroppedConnection : public ServerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedConnection, WithoutReplyAndTheServerGoesOn) {
  start();
  const int c = connect_client();
  sync(c);
  send_raw(c, GetParam().packet);
  EXPECT_EQ(recv_packet(c), Bytes{});
  ASSERT_TRUE(rec_->wait_calls(GetParam().takes_buffer ? 3 : 2));
  Calls expected{"connected 1"};
  if (GetParam().takes_buffer) expected.push_back("alloc");
  expected.push_back("disconnected 0");
  EXPECT_EQ(rec_->snapshot(), expected);
  const int again = connect_client();
  sync(again);
  EXPECT_EQ(rec_->snapshot().back(), "connected 1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedConnection,
    ::testing::Values(DropCase{"ClientSendsKind1", packet(ipc::kMsgCrashAck, {}), false},
                      DropCase{"ClientSendsAReply", packet(ipc::kMsgUserReply, Bytes(9)), true},
                      DropCase{"AckedBodyOf11Bytes", packet(ipc::kMsgAckedUser, Bytes(11)), true},
                      DropCase{"AckedWithReservedKind",
                               packet(ipc::kMsgAckedUser, acked_body(7, 0xFFFFFFFA, "")), true},
                      DropCase{"HeaderShorterThan8Bytes", Bytes{2, 0, 0}, false},
                      DropCase{"EmptyPacket", Bytes{}, false},
                      DropCase{"HeaderClaimsMoreThanThePacket", header_claiming(5, 100, 10), false},
                      DropCase{"HeaderClaimsLessThanThePacket", header_claiming(5, 0, 5), false},
                      DropCase{"HeaderClaims4GiB", header_claiming(5, 0xFFFFFFFF, 4), false},
                      DropCase{"HeaderClaimsMoreThanTheCap",
                               header_claiming(5, kMaxMessageBodySize + 1, 16), false}),
    vamu::testing::RowName());

TEST_F(ServerTest, LargePanicRecordArrivesWhole) {
  start();
  const int c = connect_client();
  // As large as one packet can be with the default socket buffers.
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  ASSERT_EQ(::getsockopt(c, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len), 0);
  std::string record = "{\"backtrace\":\"";
  record += std::string(static_cast<std::size_t>(sndbuf) / 2, 'f');
  record += "\"}";
  send_raw(c, packet(ipc::kMsgAckedUser, acked_body(3, 1, record)));
  auto reply = recv_packet(c);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 17u);
  std::lock_guard lock(rec_->mu);
  EXPECT_EQ(std::string(rec_->last_payload.begin(), rec_->last_payload.end()), record);
}

TEST_F(ServerTest, MessageOfSeveralMegabytesArrivesWhole) {
  start();
  const int c = connect_client();
  const int want = 8 << 20;
  if (::setsockopt(c, SOL_SOCKET, SO_SNDBUFFORCE, &want, sizeof want) != 0) {
    GTEST_SKIP() << "raising the send buffer needs CAP_NET_ADMIN";
  }
  Bytes body(3u << 20);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i % 251);
  // The kernel holds most of such a packet in one contiguous block: while its memory is
  // fragmented the send fails with ENOBUFS until compaction makes room.
  const Bytes p = packet(9, body);
  ssize_t sent = -1;
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    sent = ::send(c, p.data(), p.size(), MSG_NOSIGNAL);
    err = errno;
    if (sent >= 0 || (err != ENOBUFS && err != ENOMEM)) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(sent, static_cast<ssize_t>(p.size())) << std::strerror(err);
  sync(c);
  std::lock_guard lock(rec_->mu);
  EXPECT_EQ(rec_->last_payload, body);
}

TEST_F(ServerTest, DescriptorsPassedAlongAreNotKept) {
  start();
  const int c = connect_client();
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Bytes msg = packet(6, bytes("p"));
  iovec iov{msg.data(), msg.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&mh);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &pipe_fds[1], sizeof(int));
  ASSERT_EQ(::sendmsg(c, &mh, MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
  ::close(pipe_fds[1]);
  sync(c);
  EXPECT_EQ(rec_->snapshot(), (Calls{"connected 1", "alloc", "user 2 p"}));
  // With no write end left anywhere, the read end reports the end of the pipe.
  pollfd p{pipe_fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  ::close(pipe_fds[0]);
}

// --- Connections and the handler's answers -----------------------------------------------

TEST_F(ServerTest, ConnectionsAreCountedAndServedIndependently) {
  start();
  const int a = connect_client();
  sync(a);
  const int b = connect_client();
  sync(b);
  const int c = connect_client();
  sync(c);
  ::shutdown(b, SHUT_RDWR);
  ASSERT_TRUE(rec_->wait_calls(4));
  sync(c);
  sync(a);
  send_raw(c, packet(5, bytes("from c")));
  sync(c);
  EXPECT_EQ(rec_->snapshot(), (Calls{"connected 1", "connected 2", "connected 3", "disconnected 2",
                                     "alloc", "user 1 from c"}));
}

TEST_F(ServerTest, LeaveOnConnectEndsTheRun) {
  rec_->on_connected = LoopControl::Leave;
  start();
  const int c = connect_client();
  EXPECT_TRUE(wait_run_end());
  EXPECT_EQ(recv_packet(c), Bytes{});
  EXPECT_EQ(rec_->snapshot(), Calls{"connected 1"});
}

TEST_F(ServerTest, LeaveOnDisconnectEndsTheRun) {
  rec_->on_disconnected = LoopControl::Leave;
  start();
  const int c = connect_client();
  sync(c);
  ::shutdown(c, SHUT_RDWR);
  EXPECT_TRUE(wait_run_end());
  EXPECT_EQ(rec_->snapshot(), (Calls{"connected 1", "disconnected 0"}));
}

// The highest descriptor this process has open.
int highest_open_fd() {
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  }
  return highest;
}

// Connects the client socket `fd`, made beforehand while there was room for it.
int connect_prepared(int fd, const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

TEST_F(ServerTest, FailedAcceptIsToldOnceAndLeavesTheListenerServing) {
  start();
  sync(connect_client());  // the server is up before descriptors run out
  // Prepare the client socket, then use up every free descriptor so the server's accept
  // fails; once descriptors are free again the waiting connection must still be accepted.
  const int c = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(c, 0);
  clients_.push_back(c);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  const int connected = connect_prepared(c, path_);
  // Give the server time to meet the failing accept more than once, 100 ms apart (a shorter
  // time only weakens the test).
  std::this_thread::sleep_for(350ms);
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(rec_->wait_calls(3));
  sync(c);
  EXPECT_EQ(
      rec_->snapshot(),
      (Calls{"connected 1", "accept_failed Too many open files (os error 24)", "connected 2"}));
}

struct AcceptErrorCase {
  const char* name;
  int error;      // what the first two accepts of a waiting connection fail with
  bool reported;  // told to the handler (once), or passed over as no failure of ours
};

void PrintTo(const AcceptErrorCase& c, std::ostream* os) { *os << c.name; }

class AcceptError : public ServerTest, public ::testing::WithParamInterface<AcceptErrorCase> {};

// Makes every accept4 of this thread (and of threads it starts later) wait for `supervise`,
// which answers for the kernel. Returns the listener's descriptor, or -1.
int notify_accepts() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Fails the first `failures` accepts with `error`, then lets every accept run.
void supervise(int listener, int failures, int error) {
  for (;;) {
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;
    seccomp_notif_resp response{};
    response.id = request.id;
    if (failures-- > 0) {
      response.error = -error;
    } else {
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0) return;
  }
}

// The kernel itself fails the accepts of a waiting connection twice, then lets one through.
// A connection that went away before it was taken, or nothing to take after all, is no failure
// of the server's: only another error is told, once.
TEST_P(AcceptError, IsToldOnlyWhenItIsOneOfOurs) {
  const AcceptErrorCase& c = GetParam();
  const auto out = run_in_child({}, [&] {
    auto server = CrashServer::create(path_, fake_writer(), recording_notice());
    if (!server) ::_exit(3);
    connect_client();  // waits to be accepted
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) ::_exit(4);
    // Started before the filter, which therefore leaves the supervisor's own calls alone.
    std::thread([read_end = pipe_fds[0], error = c.error] {
      int listener = -1;
      if (::read(read_end, &listener, sizeof listener) == sizeof listener) {
        supervise(listener, 2, error);
      }
    }).detach();
    const int listener = notify_accepts();
    if (listener < 0) ::_exit(5);
    if (::write(pipe_fds[1], &listener, sizeof listener) != sizeof listener) ::_exit(6);
    rec_->on_connected = LoopControl::Leave;
    const auto run = server->run(std::make_unique<RecordingHandler>(rec_), stop_);
    for (const auto& call : rec_->snapshot()) std::printf("%s\n", call.c_str());
    std::printf("%s\n", run ? "ended" : run.error().text.c_str());
  });
  ASSERT_EQ(out.exit_status, 0) << out.err;
  Calls expected;
  if (c.reported) expected.push_back("accept_failed " + os_error_text(c.error));
  expected.insert(expected.end(), {"connected 1", "ended"});
  Calls lines;
  std::istringstream text(out.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected) << out.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AcceptError,
    ::testing::Values(AcceptErrorCase{"TryAgainAlsoCalledWouldBlock", EAGAIN, false},
                      AcceptErrorCase{"ConnectionAborted", ECONNABORTED, false},
                      AcceptErrorCase{"ProtocolError", EPROTO, true}),
    vamu::testing::RowName());

// The limit leaves the server no room beyond its listener and part of its reserve: the
// reserve gives way to the first connection (the application's, as a rule) instead of
// keeping every connection out.
TEST_F(ServerTest, ReserveGivesWayToTheFirstConnection) {
  const int c = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_GE(c, 0);
  clients_.push_back(c);
  // Free numbers below the highest open descriptor would be room as well: taken here.
  const int highest = highest_open_fd();
  std::vector<int> holes;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (fd > highest) {
      ::close(fd);
      break;
    }
    holes.push_back(fd);
  }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // The listener, the readiness set and four descriptors of the reserve.
  low.rlim_cur = static_cast<rlim_t>(highest + 1 + 2 + 4);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  start();
  const int connected = connect_prepared(c, path_);
  const bool accepted = rec_->wait_calls(1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  for (const int fd : holes) ::close(fd);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(accepted) << "the connection waits while the reserve holds its room";
  sync(c);
  EXPECT_EQ(rec_->snapshot(), Calls{"connected 1"});
}

// 32 connections of our user are served; the 33rd is closed at once, unseen by the handler,
// and the 32 are served on.
TEST_F(ServerTest, ConnectionPastThirtyTwoIsClosedAtOnce) {
  start();
  std::vector<int> served;
  Calls want;
  for (int i = 1; i <= 32; ++i) {
    served.push_back(connect_client());
    sync(served.back());
    want.push_back("connected " + std::to_string(i));
  }
  const int extra = connect_client();
  EXPECT_EQ(recv_packet(extra), Bytes{}) << "not closed by the server";
  for (const int fd : served) sync(fd);
  EXPECT_EQ(rec_->snapshot(), want);
}

}  // namespace
}  // namespace vamu::testing
