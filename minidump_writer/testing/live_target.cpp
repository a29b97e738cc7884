// A live process for the writer's tests and benchmark to dump again and again. Each byte
// 'd' read from the socket at fd 3 raises SIGUSR1; its handler sends a crash request body
// over that socket, the way the application's crash handler does, and waits for one byte
// back while it is dumped; then the process carries on. 'q' (or the socket closing) ends
// it with status 0. It first sends 'r' once its threads and heap are in place.
//
// Rules for the signal handler: async-signal-safe calls only, no allocation, no locks.
//
// Usage: live_target THREADS HEAP_MIB [churn]
//   THREADS idle workers named "worker-N" (with churn: THREADS workers at a time that keep
//   exiting and being replaced), HEAP_MIB of touched heap.
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "minidump_writer/testing/target_request.h"

namespace {

constexpr int kChannelFd = 3;
std::uint8_t g_body[vamu::ipc::kCrashRequestBodySize];
std::atomic<bool> g_stop{false};

void on_dump_request(int signo, siginfo_t* info, void* context) {
  vamu::testing::fill_crash_request_body(g_body, signo, info, context);
  if (send(kChannelFd, g_body, sizeof g_body, MSG_NOSIGNAL) ==
      static_cast<ssize_t>(sizeof g_body)) {
    char ack;
    while (recv(kChannelFd, &ack, 1, 0) < 0) {
    }
  }
}

[[gnu::noinline]] void* idle_worker(void*) {
  while (!g_stop.load()) pause();
  return nullptr;
}

[[gnu::noinline]] void* short_lived_worker(void*) {
  usleep(100);
  return nullptr;
}

void* churn_manager(void* arg) {
  const auto count = static_cast<std::size_t>(*static_cast<int*>(arg));
  std::vector<pthread_t> batch(count);
  while (!g_stop.load()) {
    for (auto& t : batch) pthread_create(&t, nullptr, short_lived_worker, nullptr);
    for (auto& t : batch) pthread_join(t, nullptr);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_target THREADS HEAP_MIB [churn]\n");
    return 2;
  }
  static int threads = std::atoi(argv[1]);
  const long heap_mib = std::atol(argv[2]);
  const bool churn = argc > 3 && std::string(argv[3]) == "churn";
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);

  vamu::testing::handle_dump_signal(on_dump_request);

  if (churn) {
    pthread_t manager;
    if (pthread_create(&manager, nullptr, churn_manager, &threads) != 0) return 1;
  } else {
    for (int i = 0; i < threads; ++i) {
      pthread_t t;
      if (pthread_create(&t, nullptr, idle_worker, nullptr) != 0) return 1;
      pthread_setname_np(t, ("worker-" + std::to_string(i)).c_str());
    }
  }
  const std::size_t heap_bytes = static_cast<std::size_t>(heap_mib) * 1024 * 1024;
  auto* heap = static_cast<volatile unsigned char*>(malloc(heap_bytes + 1));
  for (std::size_t i = 0; i < heap_bytes; i += 4096) heap[i] = 1;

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
