// Benchmark support: a small application that connects to a monitor and asks it for a dump
// of itself, as a crash handler would, but from ordinary code so it survives to tell how
// long the monitor took: the time from sending the crash request to its acknowledgement, and
// to the moment the application was frozen. A second thread keeps reading the clock; the
// longest pause it sees after the request is the dump's stop (it cannot tell time while
// stopped), so the pause's start is when the application stopped running.
//
//   monitor_bench_app SOCKET        prints "request-to-ack-us N", "request-to-stop-us N"
//                                   and "stopped-us N" on standard output
//
// The crash context is the thread's own (getcontext) with a SIGSEGV signal record.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "crash_client/crash_client.h"
#include "crash_protocol/protocol.h"

namespace ipc = vamu::ipc;

namespace {

using Clock = std::chrono::steady_clock;

// The longest pause the clock-reading thread saw: its start and length.
struct Pause {
  Clock::time_point start;
  Clock::duration length{};
};

std::atomic<bool> g_ticking{true};
// Only pauses that start after this count (nothing counts until the request is sent).
std::atomic<Clock::rep> g_since{std::numeric_limits<Clock::rep>::max()};
Pause g_longest;  // read once the ticker has finished

void tick() {
  auto last = Clock::now();
  while (g_ticking.load(std::memory_order_relaxed)) {
    const auto now = Clock::now();
    if (now - last > g_longest.length &&
        last.time_since_epoch().count() >= g_since.load(std::memory_order_relaxed)) {
      g_longest = {last, now - last};
    }
    last = now;
  }
}

long long us(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

}  // namespace

static_assert(sizeof(ucontext_t) == ipc::kUcontextSize);
static_assert(sizeof(signalfd_siginfo) == ipc::kSiginfoSize);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: monitor_bench_app SOCKET\n");
    return 2;
  }
  auto client = vamu::CrashClient::connect(argv[1]);
  if (!client) {
    std::fprintf(stderr, "monitor_bench_app: %s\n", client.error().joined().c_str());
    return 3;
  }
  // Where Yama restricts ptrace, the monitor must be allowed to attach (EINVAL without Yama).
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);

  static std::uint8_t packet[ipc::kHeaderSize + ipc::kCrashRequestBodySize];
  std::uint8_t* body = packet + ipc::kHeaderSize;
  ucontext_t uc;
  ::getcontext(&uc);
  std::memcpy(body + ipc::kUcontextOffset, &uc, sizeof uc);
  std::memcpy(body + ipc::kFpStateOffset, uc.uc_mcontext.fpregs, ipc::kFpStateSize);
  signalfd_siginfo si{};
  si.ssi_signo = SIGSEGV;
  si.ssi_code = SEGV_MAPERR;
  std::memcpy(body + ipc::kSiginfoOffset, &si, sizeof si);
  ipc::put_u32(body + ipc::kPidOffset, static_cast<std::uint32_t>(::getpid()));
  ipc::put_u32(body + ipc::kTidOffset, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
  ipc::put_header(packet, ipc::kMsgCrash, ipc::kCrashRequestBodySize);

  std::thread ticker(tick);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the ticker is running
  const auto start = Clock::now();
  g_since.store(start.time_since_epoch().count());
  if (::send(client->fd(), packet, sizeof packet, MSG_EOR | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof packet)) {
    std::perror("monitor_bench_app: send");
    return 3;
  }
  std::uint8_t reply[64];
  for (;;) {
    const ssize_t n = ::recv(client->fd(), reply, sizeof reply, 0);
    if (n < 0 && errno == EINTR) continue;  // the dump stops this thread for a moment
    if (n < static_cast<ssize_t>(ipc::kHeaderSize)) {
      std::fprintf(stderr, "monitor_bench_app: no acknowledgement\n");
      return 3;
    }
    if (ipc::get_u32(reply) == ipc::kMsgCrashAck) break;
  }
  const auto took = Clock::now() - start;
  g_ticking.store(false);
  ticker.join();
  std::printf("request-to-ack-us %lld\n", us(took));
  std::printf("request-to-stop-us %lld\n", us(g_longest.start - start));
  std::printf("stopped-us %lld\n", us(g_longest.length));
  return 0;
}
