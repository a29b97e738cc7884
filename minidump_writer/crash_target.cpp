// A small process for the writer's tests and benchmark to dump. It sends a crash request
// body over the socket at fd 3 from its signal handler and waits for one byte back, the
// way the application's crash handler does, then either dies of the signal (crash modes)
// or carries on (live mode, which the benchmark dumps again and again).
//
// Rules for the signal handler: async-signal-safe calls only, no allocation, no locks.
//
// Usage: crash_target MODE [THREADS [HEAP_MIB]]
//   segv | abort | ill      the main thread crashes that way
//   thread-segv             a second thread named "crasher" dereferences null
//   many-threads            THREADS idle workers, then the main thread dereferences null
//   live                    THREADS idle workers and HEAP_MIB of touched heap; each byte
//                           'd' read from fd 3 raises SIGUSR1 (one dump), 'q' exits
//   churn                   like live, but THREADS workers keep exiting and restarting
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kChannelFd = 3;
unsigned char g_body[1616];
std::atomic<bool> g_stop{false};

void on_signal(int signo, siginfo_t* info, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  memset(g_body, 0, sizeof g_body);
  memcpy(g_body, uc, 968);
  if (uc->uc_mcontext.fpregs != nullptr) memcpy(g_body + 968, uc->uc_mcontext.fpregs, 512);
  signalfd_siginfo ssi;
  memset(&ssi, 0, sizeof ssi);
  ssi.ssi_signo = static_cast<std::uint32_t>(signo);
  ssi.ssi_code = info->si_code;
  ssi.ssi_addr = reinterpret_cast<std::uint64_t>(info->si_addr);
  memcpy(g_body + 1480, &ssi, sizeof ssi);
  const std::int32_t pid = getpid();
  const auto tid = static_cast<std::int32_t>(syscall(SYS_gettid));
  memcpy(g_body + 1608, &pid, 4);
  memcpy(g_body + 1612, &tid, 4);
  if (send(kChannelFd, g_body, sizeof g_body, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof g_body)) {
    char ack;
    while (recv(kChannelFd, &ack, 1, 0) < 0) {
    }
  }
  if (signo == SIGUSR1) return;
  // Die of the same signal: with the default action back, the fault happens again on
  // return (or abort raises again).
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(signo, &dfl, nullptr);
  if (info->si_code <= 0) raise(signo);
}

void install_handler() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGABRT, SIGILL, SIGBUS, SIGFPE, SIGUSR1}) sigaction(sig, &sa, nullptr);
}

__attribute__((noinline)) void crash_null_dereference() {
  volatile int* p = nullptr;
  *p = 42;
}

__attribute__((noinline)) void crash_abort() { abort(); }

__attribute__((noinline)) void crash_illegal_instruction() { __builtin_trap(); }

__attribute__((noinline)) void crash_in_depth(int depth, void (*crash)()) {
  if (depth == 0) {
    crash();
  } else {
    crash_in_depth(depth - 1, crash);
  }
  asm volatile("" ::: "memory");  // keep the frames: no tail call
}

void* crasher_thread(void*) {
  pthread_setname_np(pthread_self(), "crasher");
  crash_in_depth(2, crash_null_dereference);
  return nullptr;
}

void* idle_worker(void*) {
  while (!g_stop.load()) pause();
  return nullptr;
}

void* churn_worker(void*) {
  // Exit soon and make way for a new thread.
  usleep(200);
  return nullptr;
}

void start_idle_workers(int count) {
  for (int i = 0; i < count; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, idle_worker, nullptr) != 0) abort();
    const std::string name = "worker-" + std::to_string(i);
    pthread_setname_np(t, name.c_str());
  }
}

void* churn_manager(void* arg) {
  const int count = *static_cast<int*>(arg);
  while (!g_stop.load()) {
    std::vector<pthread_t> batch(static_cast<std::size_t>(count));
    for (auto& t : batch) pthread_create(&t, nullptr, churn_worker, nullptr);
    for (auto& t : batch) pthread_join(t, nullptr);
  }
  return nullptr;
}

int live(int threads, long heap_mib, bool churn) {
  static int churn_count = threads;
  if (churn) {
    pthread_t m;
    pthread_create(&m, nullptr, churn_manager, &churn_count);
  } else {
    start_idle_workers(threads);
  }
  const std::size_t heap_bytes = static_cast<std::size_t>(heap_mib) * 1024 * 1024;
  auto* heap = static_cast<unsigned char*>(malloc(heap_bytes > 0 ? heap_bytes : 1));
  for (std::size_t i = 0; i < heap_bytes; i += 4096) heap[i] = static_cast<unsigned char>(i);
  const char ready = 'r';
  send(kChannelFd, &ready, 1, MSG_NOSIGNAL);
  for (;;) {
    char cmd;
    const ssize_t n = recv(kChannelFd, &cmd, 1, 0);
    if (n <= 0 || cmd == 'q') break;
    if (cmd == 'd') raise(SIGUSR1);
  }
  g_stop.store(true);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_target MODE [THREADS [HEAP_MIB]]\n");
    return 2;
  }
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  install_handler();
  const std::string mode = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  const long heap_mib = argc > 3 ? std::atol(argv[3]) : 0;
  if (mode == "segv") crash_in_depth(2, crash_null_dereference);
  if (mode == "abort") crash_in_depth(2, crash_abort);
  if (mode == "ill") crash_in_depth(2, crash_illegal_instruction);
  if (mode == "thread-segv") {
    pthread_t t;
    pthread_create(&t, nullptr, crasher_thread, nullptr);
    pthread_join(t, nullptr);
  }
  if (mode == "many-threads") {
    start_idle_workers(threads);
    usleep(10000);  // let the workers reach their wait
    crash_in_depth(2, crash_null_dereference);
  }
  if (mode == "live") return live(threads, heap_mib, false);
  if (mode == "churn") return live(threads, heap_mib, true);
  std::fprintf(stderr, "crash_target: unknown mode %s\n", mode.c_str());
  return 2;
}
