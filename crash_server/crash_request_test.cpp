// Crash requests: the checks before any handler call, the order of handler calls, the
// acknowledgement and the handler's answers; real crashing children; and who may connect.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "crash_server/crash_server.h"
#include "crash_server/testing/server_test_fixture.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"

namespace vamu::testing {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using testing::ChildProcess;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Requests that end the run before any handler call and without an acknowledgement.
struct RejectedCase {
  std::string label;
  std::size_t body_size;
  pid_t pid_delta;  // added to the sender's pid
  // Overrides pid_delta: a pid of 0 cannot be written as a fixed delta, since the test's own pid
  // is known only at run time.
  bool zero_pid;
  CrashServerError error;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.label; }

class RejectedCrashRequest : public ServerTest,
                             public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedCrashRequest, EndsTheRunWithItsError) {
  const RejectedCase& c = GetParam();
  start();
  const int client = connect_client();
  sync(client);
  // If this process is 4200, a delta of 1 claims 4201 over a connection that 4200 opened. The
  // thread id stays genuine, so the pid alone is wrong.
  const pid_t pid = c.zero_pid ? 0 : ::getpid() + c.pid_delta;
  send_raw(client, packet(ipc::kMsgCrash, crash_body(pid, own_tid(), c.body_size)));
  auto result = wait_run_end();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(recv_packet(client), Bytes{});  // closed, no acknowledgement
  Calls expected{"connected 1"};
  // A body of 0 bytes asks for no buffer. Bodies of 1615 and 1617 bytes are read into one before
  // their size is refused, so "alloc" is still expected.
  if (c.body_size > 0) expected.push_back("alloc");
  // The exact comparison also rules out a notice, an opened dump file and a "disconnected" call: a
  // run that ends with an error does not report the connection it closes.
  EXPECT_EQ(rec_->snapshot(), expected);
}

// 1615 and 1617 lie one byte either side of the accepted 1616. The pid cases use 1616 so that the
// size check passes and the pid check decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCrashRequest,
    ::testing::Values(RejectedCase{"BodyOf1615Bytes", 1615, 0, false,
                                   CrashServerError::io("client sent an incorrectly sized buffer")},
                      RejectedCase{"BodyOf1617Bytes", 1617, 0, false,
                                   CrashServerError::io("client sent an incorrectly sized buffer")},
                      RejectedCase{"EmptyBody", 0, 0, false,
                                   CrashServerError::io("client sent an incorrectly sized buffer")},
                      RejectedCase{"PidOfAnotherProcess", 1616, 1, false,
                                   CrashServerError::peer_pid()},
                      RejectedCase{"Pid0", 1616, 0, true, CrashServerError::peer_pid()}),
    vamu::testing::RowName());

TEST(CrashServerErrorText, PeerPidAndBadNameTexts) {
  EXPECT_EQ(CrashServerError::peer_pid().text,
            "client process requesting crash dump has an unknown or invalid pid");
  EXPECT_EQ(CrashServerError::io(ENOENT).text, "No such file or directory (os error 2)");
  EXPECT_EQ(CrashServerError::writer("x").kind, CrashServerErrorKind::Writer);
}

// A valid request from this very process (the writer here only records), through every
// combination of the handler's answers.
struct FlowCase {
  std::string label;
  bool open_fails;
  bool writer_fails;
  // Asked only when a dump file was opened: the cases without one set Leave here and still go on
  // to the disconnect.
  LoopControl on_dump;
  LoopControl on_disconnected;
  Calls calls;  // after "connected 1", "alloc"
  bool run_ends;
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.label; }

class CrashRequestFlow : public ServerTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(CrashRequestFlow, CallsTheHandlerInOrderAndAcknowledges) {
  const FlowCase& c = GetParam();
  rec_->open_fails = c.open_fails;
  if (c.writer_fails) rec_->writer_fails = "ptrace attach failed";
  rec_->on_dump = c.on_dump;
  rec_->on_disconnected = c.on_disconnected;
  start();
  const int client = connect_client();
  const Bytes body = crash_body(::getpid(), own_tid());
  send_raw(client, packet(ipc::kMsgCrash, body));
  // Kind 1 and body size 0, as two little-endian 32-bit numbers. The same acknowledgement is due
  // when the dump file or the writer fails, so the client is not left waiting.
  EXPECT_EQ(recv_packet(client), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  if (c.run_ends) {
    EXPECT_TRUE(wait_run_end());
  } else {
    // Waits for the first connection's "disconnected 0" before connecting again; otherwise the new
    // client could be counted as 2 and logged too early. With four calls in the case, the wait is
    // for 2 + 4 = 6.
    ASSERT_TRUE(rec_->wait_calls(2 + c.calls.size()));
    sync(connect_client());  // still serving
  }
  Calls expected{"connected 1", "alloc"};
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  if (!c.run_ends) expected.push_back("connected 1");
  EXPECT_EQ(rec_->snapshot(), expected);
  // Without a dump file the writer is not run, so its fields hold nothing to compare. WriterFails
  // still expects the marker: the recording writer has to write it before reporting its failure.
  if (!c.open_fails) {
    std::lock_guard lock(rec_->mu);
    EXPECT_EQ(rec_->writer_pid, ::getpid());
    EXPECT_EQ(rec_->writer_tid, own_tid());
    EXPECT_EQ(rec_->writer_body, body);
    EXPECT_EQ(read_file(dir_ / "dump1.dmp"), "MDMP-marker");
  }
  std::lock_guard lock(rec_->mu);
  // Checked in all cases, also when no dump file could be opened, because the notice comes before
  // the opening.
  EXPECT_EQ(rec_->notice_pid, ::getpid());
  EXPECT_EQ(rec_->notice_tid, own_tid());
}

constexpr auto kLeave = LoopControl::Leave;
constexpr auto kContinue = LoopControl::Continue;

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashRequestFlow,
    ::testing::Values(
        FlowCase{"DumpWrittenLeave",
                 false,
                 false,
                 kLeave,
                 kContinue,
                 {"notice", "open_dump_file", "dump_written dump1.dmp"},
                 true},
        FlowCase{
            "WriterFails",
            false,
            true,
            kLeave,
            kContinue,
            {"notice", "open_dump_file", "dump_written error 3 dump failed: ptrace attach failed"},
            true},
        FlowCase{"DumpWrittenContinueDisconnectContinues",
                 false,
                 false,
                 kContinue,
                 kContinue,
                 {"notice", "open_dump_file", "dump_written dump1.dmp", "disconnected 0"},
                 false},
        FlowCase{"DumpWrittenContinueDisconnectLeaves",
                 false,
                 false,
                 kContinue,
                 kLeave,
                 {"notice", "open_dump_file", "dump_written dump1.dmp", "disconnected 0"},
                 true},
        FlowCase{"DumpFileNotCreatedDisconnectLeaves",
                 true,
                 false,
                 kLeave,
                 kLeave,
                 {"notice", "open_dump_file", "disconnected 0"},
                 true},
        FlowCase{"DumpFileNotCreatedDisconnectContinues",
                 true,
                 false,
                 kLeave,
                 kContinue,
                 {"notice", "open_dump_file", "disconnected 0"},
                 false}),
    vamu::testing::RowName());

// --- Real crashes ----------------------------------------------------------------------------

struct ChildCase {
  // Passed to the crashing program and also used as the test's name, so it must stay within the
  // characters that GoogleTest allows in names.
  std::string mode;
  int signal;
  bool other_thread;
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.mode; }

class CrashingChild : public ServerTest, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(CrashingChild, IsDumpedWhileItWaitsAndThenDiesByItsSignal) {
  const ChildCase& c = GetParam();
  bool alive_during_dump = false;
  bool thread_exists = false;
  // Called while the server runs, and captures the flags by reference, so they must outlive the
  // run; they are read after wait_run_end().
  rec_->writer_check = [&](pid_t pid, pid_t tid) {
    // The crashed process must still be there, waiting in its handler, while it is dumped.
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the child lives; for a dead
    // child it would hold the pid. WNOWAIT leaves the exit status in place for wait_for_exit()
    // below.
    alive_during_dump =
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0;
    thread_exists =
        std::filesystem::exists("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid));
  };
  start();
  auto child = ChildProcess::spawn({CRASHING_PROGRAM, path_.string(), c.mode});
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_TRUE(wait_run_end());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), c.signal);

  EXPECT_EQ(rec_->snapshot(),
            (Calls{"connected 1", "alloc", "notice", "open_dump_file", "dump_written dump1.dmp"}));
  EXPECT_TRUE(alive_during_dump);
  EXPECT_TRUE(thread_exists);
  std::lock_guard lock(rec_->mu);
  EXPECT_EQ(rec_->writer_pid, child->pid());
  EXPECT_EQ(rec_->writer_tid != rec_->writer_pid, c.other_thread);
  ASSERT_EQ(rec_->writer_body.size(), ipc::kCrashRequestBodySize);
  // The siginfo structure begins with the signal number on Linux, so for SIGSEGV the word at this
  // offset is 11.
  EXPECT_EQ(ipc::get_u32(rec_->writer_body.data() + ipc::kSiginfoOffset),
            static_cast<std::uint32_t>(c.signal));
  EXPECT_EQ(read_file(dir_ / "dump1.dmp"), "MDMP-marker");
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashingChild,
                         ::testing::Values(ChildCase{"null", SIGSEGV, false},
                                           ChildCase{"abort", SIGABRT, false},
                                           ChildCase{"thread", SIGSEGV, true}),
                         [](const auto& info) { return info.param.mode; });

TEST_F(ServerTest, PanicRecordThenCrashFromOneChild) {
  rec_->acked_result = 0;
  start();
  auto child = ChildProcess::spawn(
      {CRASHING_PROGRAM, path_.string(), "fpe", "--acked", "1:{\"message\":\"boom\"}"});
  ASSERT_TRUE(child);
  EXPECT_TRUE(wait_run_end());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGFPE);
  EXPECT_EQ(child->read_stdout(), "reply 1 0\n");
  // The single "connected 1" shows that the record and the crash shared a connection, and the two
  // "alloc" entries are one buffer per message body.
  EXPECT_EQ(rec_->snapshot(),
            (Calls{"connected 1", "alloc", "acked 1 {\"message\":\"boom\"}", "alloc", "notice",
                   "open_dump_file", "dump_written dump1.dmp"}));
}

// --- Who may connect ---------------------------------------------------------------------

// Runs in a forked child of this (multi-threaded) process: system calls only.
// Exit status: 0 the server closed the connection unanswered, 1 a pong came back,
// 2 connect failed with EACCES, 3 anything else.
[[noreturn]] void ping_as_user(const char* path, uid_t uid) {
  // The group goes first: once the user id is no longer root's, changing the group would be
  // refused.
  if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::_exit(errno == EACCES ? 2 : 3);
  }
  // Kind 2 with an empty body is a ping; its pong is likewise a bare 8-byte header, which is what
  // n == 8 below tests.
  std::uint8_t ping[8] = {2, 0, 0, 0, 0, 0, 0, 0};
  ::send(fd, ping, sizeof ping, MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  // A server that neither answers nor closes gives 3 after ten seconds instead of hanging the
  // test.
  if (::poll(&p, 1, 10000) != 1) ::_exit(3);
  std::uint8_t buf[16];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  // Closed with the ping unread: the end of the stream or a reset.
  if (n == 0 || (n < 0 && errno == ECONNRESET)) ::_exit(0);
  ::_exit(n == 8 ? 1 : 3);
}

// Gives -1 when the child did not exit normally, distinct from the codes 0 to 3. ping_as_user()
// never returns, so the child cannot run on into the test framework.
int exit_code_of_ping_as(const std::filesystem::path& path, uid_t uid) {
  const pid_t pid = ::fork();
  if (pid == 0) ping_as_user(path.c_str(), uid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr uid_t kNobody = 65534;

TEST_F(ServerTest, OtherUsersCannotOpenTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The other user must be able to pass through the directory; otherwise EACCES could come from
  // there and not from the socket's own mode.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  start();
  EXPECT_EQ(exit_code_of_ping_as(path_, kNobody), 2);
  EXPECT_TRUE(rec_->snapshot().empty());
}

TEST_F(ServerTest, ConnectionOfAnotherUserIsClosedUnseenByTheHandler) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  start();
  // Even if the file's mode lets others in, their connections go no further.
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  EXPECT_EQ(exit_code_of_ping_as(path_, kNobody), 0);
  // Being counted as 1, this connection shows that the refused one was neither announced to the
  // handler nor counted.
  const int own = connect_client();
  sync(own);
  EXPECT_EQ(rec_->snapshot(), Calls{"connected 1"});
}

}  // namespace
}  // namespace vamu::testing
