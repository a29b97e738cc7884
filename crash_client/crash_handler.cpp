// The crash handler that runs inside the dying process.
//
// RULES FOR THIS FILE: the signal handler and everything it calls must be async-signal-safe.
// No malloc or new, no locks, no stdio, no C++ library calls that may allocate; only plain
// system calls, memcpy/memset and the inline helpers of crash_protocol/protocol.h. State lives
// in static storage set up before the crash.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "crash_client/client_internal.h"
#include "crash_client/crash_client.h"
#include "crash_protocol/protocol.h"

namespace vamu {
namespace {

static_assert(sizeof(ucontext_t) == ipc::kUcontextSize);
static_assert(sizeof(*ucontext_t{}.uc_mcontext.fpregs) == ipc::kFpStateSize);
static_assert(sizeof(signalfd_siginfo) == ipc::kSiginfoSize);

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<int> g_socket{-1};
std::atomic<pid_t> g_ptracer{0};
std::atomic<long> g_ack_timeout_ms{30000};
// The process that installed the handler, the only one that may report.
std::atomic<pid_t> g_owner_pid{0};
// The thread that is handling a crash; 0 while none is.
std::atomic<pid_t> g_handling_tid{0};

// Static so that a crash with little stack left still has room for the request.
std::uint8_t g_packet[ipc::kHeaderSize + ipc::kCrashRequestBodySize];

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
// From the kernel, never a cached value: a child made by clone shares the C library's memory,
// and whatever it remembers there is its parent's.
pid_t current_pid() { return static_cast<pid_t>(::syscall(SYS_getpid)); }

long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void fill_signal_info(signalfd_siginfo* out, const siginfo_t* info) {
  std::memset(out, 0, sizeof *out);
  out->ssi_signo = static_cast<std::uint32_t>(info->si_signo);
  out->ssi_errno = info->si_errno;
  out->ssi_code = info->si_code;
  if (info->si_code > 0 && info->si_signo != SIGABRT) {
    // Raised by the CPU: the faulting address is meaningful.
    out->ssi_addr = reinterpret_cast<std::uint64_t>(info->si_addr);
#ifdef BUS_MCEERR_AR
    if (info->si_signo == SIGBUS &&
        (info->si_code == BUS_MCEERR_AR || info->si_code == BUS_MCEERR_AO)) {
      out->ssi_addr_lsb = static_cast<std::uint16_t>(info->si_addr_lsb);
    }
#endif
  } else {
    // Sent by a process (kill, tgkill, abort): who sent it.
    out->ssi_pid = static_cast<std::uint32_t>(info->si_pid);
    out->ssi_uid = info->si_uid;
  }
}

void build_request(const siginfo_t* info, const ucontext_t* uc) {
  std::memset(g_packet, 0, sizeof g_packet);
  ipc::put_header(g_packet, ipc::kMsgCrash, ipc::kCrashRequestBodySize);
  std::uint8_t* body = g_packet + ipc::kHeaderSize;
  if (uc != nullptr) {
    std::memcpy(body + ipc::kUcontextOffset, uc, ipc::kUcontextSize);
    // The pointer inside the context means nothing to the monitor: send what it points to.
    if (uc->uc_mcontext.fpregs != nullptr) {
      std::memcpy(body + ipc::kFpStateOffset, uc->uc_mcontext.fpregs, ipc::kFpStateSize);
    }
  }
  signalfd_siginfo ssi;
  fill_signal_info(&ssi, info);
  std::memcpy(body + ipc::kSiginfoOffset, &ssi, sizeof ssi);
  ipc::put_u32(body + ipc::kPidOffset, static_cast<std::uint32_t>(current_pid()));
  ipc::put_u32(body + ipc::kTidOffset, static_cast<std::uint32_t>(current_tid()));
}

// Sends the request and waits until the monitor acknowledges it, closes the connection
// or the time-out passes.
void request_dump(int fd) {
  ssize_t n;
  do {
    n = ::send(fd, g_packet, sizeof g_packet, MSG_NOSIGNAL | MSG_EOR);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof g_packet)) return;

  const long deadline = monotonic_ms() + g_ack_timeout_ms.load();
  std::uint8_t reply[64];
  for (;;) {
    const long left = deadline - monotonic_ms();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    const ssize_t got = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    if (static_cast<std::size_t>(got) >= ipc::kHeaderSize &&
        ipc::get_u32(reply) == ipc::kMsgCrashAck) {
      return;
    }
  }
}

void die_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while the handler runs: it is delivered, with its default
  // action, as soon as the handler returns (a CPU fault would also recur by itself).
  ::syscall(SYS_tgkill, current_pid(), current_tid(), sig);
}

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
  if (current_pid() != g_owner_pid.load()) {
    // A child (fork, vfork, clone) that crashed before executing another program. The
    // connection is its parent's: the monitor takes a request from another pid for a broken
    // client and stops watching the parent. A child that shares our memory must not take the
    // handling flag or the packet either. It dies by its signal and touches nothing shared.
    die_by(sig);
    return;
  }
  const int saved_errno = errno;
  pid_t expected = 0;
  if (!g_handling_tid.compare_exchange_strong(expected, current_tid())) {
    // Another thread is reporting its crash; the process dies when it is done. (The
    // handling thread itself cannot come back here: the crash signals are blocked while it
    // handles one, and a CPU fault while they are blocked kills the process.)
    for (;;) {
      timespec ts{1, 0};
      ::nanosleep(&ts, nullptr);
    }
  }
  const int fd = g_socket.load();
  if (fd >= 0) {
    build_request(info, static_cast<const ucontext_t*>(context));
    const pid_t ptracer = g_ptracer.load();
    // Where Yama restricts ptrace the monitor must be allowed in; elsewhere this fails
    // with EINVAL, which changes nothing.
    ::prctl(PR_SET_PTRACER, ptracer == 0 ? PR_SET_PTRACER_ANY : static_cast<unsigned long>(ptracer),
            0, 0, 0);
    request_dump(fd);
  }
  die_by(sig);
  errno = saved_errno;
}

}  // namespace

namespace detail {
void forget_crash_socket(int fd) {
  int expected = fd;
  g_socket.compare_exchange_strong(expected, -1);
}
}  // namespace detail

Status install_crash_handler(const CrashClient& client, CrashHandlerOptions options) {
  if (auto stack = install_thread_signal_stack(); !stack) return stack;
  g_owner_pid.store(current_pid());
  g_ptracer.store(options.ptracer);
  g_ack_timeout_ms.store(static_cast<long>(options.ack_timeout.count()));
  g_socket.store(client.fd());
  struct sigaction sa {};
  sa.sa_sigaction = crash_signal_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // No second crash signal on the handling thread: one sent to it waits, a CPU fault
  // inside the handler kills the process at once.
  sigemptyset(&sa.sa_mask);
  for (int sig : kCrashSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kCrashSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      return fail(detail::system_error(errno, "failed to install the crash handler"));
    }
  }
  return {};
}

}  // namespace vamu
