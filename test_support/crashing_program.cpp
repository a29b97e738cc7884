// A small program that connects to a crash-dump socket, installs the crash handler, optionally
// talks to the monitor, and then crashes in a chosen way. Tests use it to produce real crashes.
//
//   crashing_program SOCKET MODE [--ptracer PID] [--threads N] [--ack-timeout-ms N] [--ping]
//                    [--message KIND:TEXT]... [--acked KIND:TEXT]... [--wait-for PATH]...
//                    [--exec-when PATH] [--userfaultfd-region] [--userfaultfd-unregistered]
//                    [--ending-thread FIFO]
//
// MODE: null (SIGSEGV), abort (SIGABRT), illegal (SIGILL), fpe (SIGFPE), bus (SIGBUS),
// thread (SIGSEGV on a second thread), many-threads (16 idle threads, then SIGSEGV),
// packed-stacks (1000 idle threads whose 256 KiB stacks lie back to back in one mapping
// without guard pages, then SIGSEGV),
// stack-overflow (the main thread recurses until its stack is used up: SIGSEGV, handled on
// an alternate stack), main-exited (the main thread leaves by pthread_exit, then a second
// thread crashes: SIGSEGV), exec-after-crash (the main thread crashes; once its request is
// sent and it waits for the answer, and once the --exec-when PATH exists if given, a second
// thread executes this program again as "crashing_program - hang"), exit (no crash, exit
// status 0), hang (sleeps until killed).
// SOCKET "-" connects nowhere (mode hang only).
// --wait-for waits until PATH exists (a test's cue).
// --userfaultfd-region maps 1 MiB of a memfd, registers it with userfaultfd for missing pages
// and never touches it: no page of it can be read until the program itself provides it.
// --userfaultfd-unregistered maps the same region and opens the userfaultfd but registers
// nothing: whoever takes the descriptor (pidfd_getfd) can register the region later.
// --ending-thread starts, before the crash, a thread named "ending" that waits for a byte on
// the FIFO (opened here for reading and writing, so that nothing blocks) and then ends.
// TEXT may be @PATH to send a file's content. Options run in the order given; each acked
// message prints "reply KIND BYTE" on standard output, --ping prints "pong".
// Exit status: 2 for a usage error, 3 when connecting or talking to the monitor fails.
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crash_client/crash_client.h"

namespace {

using vamu::CrashClient;

// Each crash sits in its own function that the compiler must not inline or fold, so the
// crashing frame is recognisable in a dump.
[[gnu::noinline]] void crash_null() {
  volatile int* p = nullptr;
  *p = 42;
}

[[gnu::noinline]] void crash_abort() { std::abort(); }

[[gnu::noinline]] void crash_illegal() { __builtin_trap(); }

[[gnu::noinline]] void crash_fpe() {
  // Both operands volatile: a constant dividend lets the compiler avoid the division.
  volatile int dividend = 7;
  volatile int zero = 0;
  volatile int x = dividend / zero;
  (void)x;
}

[[gnu::noinline]] void crash_bus() {
  // Touching a mapping past the end of its (empty) file raises SIGBUS.
  const int fd = memfd_create("crashing_program", 0);
  if (fd < 0) std::abort();
  auto* p =
      static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (p == MAP_FAILED) std::abort();
  p[0] = 1;
}

[[gnu::noinline]] void crash_on_thread() {
  std::thread t([] { crash_null(); });
  t.join();
}

// Each frame keeps a block of its own on the stack, so the recursion runs the stack out
// quickly, with recognisable frames all the way.
// Never set: the recursion has no end the compiler could see.
volatile bool g_stack_deep_enough = false;

[[gnu::noinline]] int overflow_stack(int depth) {
  volatile char block[1024];
  block[0] = static_cast<char>(depth);
  block[sizeof block - 1] = block[0];
  if (g_stack_deep_enough) return block[0];
  return overflow_stack(depth + 1) + block[0];
}

void crash_by_stack_overflow() {
  // A stack limit of 512 KiB, checked as the stack grows: the whole of the overflowed stack
  // fits in a dump, so readers can walk it down to main.
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) std::abort();
  limit.rlim_cur = 512 * 1024;
  if (setrlimit(RLIMIT_STACK, &limit) != 0) std::abort();
  // The handler needs a stack of its own when the thread's stack is used up.
  static char alternate[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alternate;
  ss.ss_size = sizeof alternate;
  if (sigaltstack(&ss, nullptr) != 0) std::abort();
  overflow_stack(0);
}

// The first line of a file, empty when it cannot be read.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string main_thread_file(const char* name) {
  return "/proc/self/task/" + std::to_string(getpid()) + "/" + name;
}

[[gnu::noinline]] void crash_after_main_exited() {
  std::thread([] {
    // Waits until the main thread has ended (a zombie until the whole process ends).
    for (;;) {
      const std::string stat = first_line(main_thread_file("stat"));
      const auto paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') break;
      usleep(1000);
    }
    crash_null();
  }).detach();
  pthread_exit(nullptr);
}

// The --exec-when cue, empty without one.
std::string g_exec_cue;

[[gnu::noinline]] void crash_then_exec() {
  std::thread([cue = g_exec_cue] {
    // The main thread's crash request is sent once it waits in poll (system call 7) in the
    // handler for the answer.
    while (!first_line(main_thread_file("syscall")).starts_with("7 ")) usleep(1000);
    // The test's cue: it has noted the image the request came from.
    while (!cue.empty() && ::access(cue.c_str(), F_OK) != 0) usleep(1000);
    char self[] = "/proc/self/exe";
    char name[] = "crashing_program";
    char none[] = "-";
    char hang[] = "hang";
    char* args[] = {name, none, hang, nullptr};
    execv(self, args);
    std::abort();
  }).detach();
  usleep(20000);
  crash_null();
}

// Maps 1 MiB of a memfd whose pages this program must provide itself (userfaultfd, also for
// reads by the kernel on another process's behalf), and never provides them. Aborts when
// it cannot.
void map_userfaultfd_region(bool registered) {
  constexpr std::size_t kSize = 1024 * 1024;
  const int memfd = memfd_create("userfaultfd-region", MFD_CLOEXEC);
  if (memfd < 0 || ftruncate(memfd, kSize) != 0) std::abort();
  void* region = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (region == MAP_FAILED) std::abort();
  const int uffd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC));
  if (uffd < 0) std::abort();
  uffdio_api api{};
  api.api = UFFD_API;
  if (ioctl(uffd, UFFDIO_API, &api) != 0) std::abort();
  if (!registered) return;
  uffdio_register reg{};
  reg.range.start = reinterpret_cast<std::uintptr_t>(region);
  reg.range.len = kSize;
  reg.mode = UFFDIO_REGISTER_MODE_MISSING;
  if (ioctl(uffd, UFFDIO_REGISTER, &reg) != 0) std::abort();
}

// Never set: the idle threads wait until the process dies.
volatile bool g_wake_idle = false;

// Recurses a little so that the idle threads have stacks of different depths.
[[gnu::noinline]] void idle_forever(int depth) {
  if (depth > 0) {
    idle_forever(depth - 1);
    return;
  }
  while (!g_wake_idle) pause();
}

void start_idle_threads(int n) {
  for (int i = 0; i < n; ++i) std::thread([i] { idle_forever(i % 8); }).detach();
}

// The --ending-thread FIFO, empty without one.
std::string g_ending_fifo;

void start_ending_thread() {
  const int fd = ::open(g_ending_fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::thread t([fd] {
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
  });
  // Named before the crash, so that it is known by its name whenever it is listed.
  pthread_setname_np(t.native_handle(), "ending");
  t.detach();
}

// Idle threads whose 256 KiB stacks are cut back to back from one mapping, with no guard
// page between them, as a program with its own stack allocator makes them.
void start_packed_idle_threads(int n) {
  constexpr std::size_t kStack = 256 * 1024;
  void* block = mmap(nullptr, kStack * static_cast<std::size_t>(n), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) std::abort();
  for (int i = 0; i < n; ++i) {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstack(&attr, static_cast<char*>(block) + kStack * i, kStack) != 0 ||
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
      std::abort();
    }
    auto idle = [](void* depth) -> void* {
      idle_forever(static_cast<int>(reinterpret_cast<std::intptr_t>(depth)));
      return nullptr;
    };
    if (pthread_create(&thread, &attr, idle, reinterpret_cast<void*>(std::intptr_t{i % 8})) != 0) {
      std::abort();
    }
    pthread_attr_destroy(&attr);
  }
}

[[noreturn]] void hang() {
  for (;;) pause();
}

// Each mode's crash (none for exit).
constexpr std::pair<std::string_view, void (*)()> kModes[] = {
    {"null", crash_null},
    {"abort", crash_abort},
    {"illegal", crash_illegal},
    {"fpe", crash_fpe},
    {"bus", crash_bus},
    {"thread", crash_on_thread},
    {"many-threads", crash_null},
    {"packed-stacks", crash_null},
    {"stack-overflow", crash_by_stack_overflow},
    {"main-exited", crash_after_main_exited},
    {"exec-after-crash", crash_then_exec},
    {"exit", nullptr},
    {"hang", hang},
};

// Prints an error with its causes; the program links no library that could print it.
int fail_with(const vamu::Error& error) {
  std::fprintf(stderr, "crashing_program: %s", error.message().c_str());
  for (const auto& cause : error.causes()) std::fprintf(stderr, ": %s", cause.c_str());
  std::fprintf(stderr, "\n");
  return 3;
}

int usage(const char* msg) {
  std::fprintf(stderr, "crashing_program: %s\n", msg);
  std::fprintf(
      stderr,
      "usage: crashing_program SOCKET "
      "null|abort|illegal|fpe|bus|thread|many-threads|packed-stacks|stack-overflow|main-exited|"
      "exec-after-crash|exit|hang [--ptracer PID] "
      "[--threads N] [--ack-timeout-ms N] [--ping] [--message KIND:TEXT] "
      "[--acked KIND:TEXT] [--wait-for PATH] [--exec-when PATH] "
      "[--userfaultfd-region] [--userfaultfd-unregistered] [--ending-thread FIFO]\n");
  return 2;
}

bool parse_kind_text(const std::string& arg, std::uint32_t* kind, std::vector<std::uint8_t>* out) {
  const auto colon = arg.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  char* end = nullptr;
  const unsigned long k = std::strtoul(arg.substr(0, colon).c_str(), &end, 10);
  if (*end != '\0' || k > 0xFFFFFFFFul) return false;
  *kind = static_cast<std::uint32_t>(k);
  std::string text = arg.substr(colon + 1);
  if (!text.empty() && text[0] == '@') {
    std::ifstream in(text.substr(1), std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  out->assign(text.begin(), text.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("missing arguments");
  const std::string socket_path = argv[1];
  const std::string mode = argv[2];

  const auto found = std::find_if(std::begin(kModes), std::end(kModes),
                                  [&](const auto& m) { return m.first == mode; });
  if (found == std::end(kModes)) return usage(("unknown mode " + mode).c_str());
  if (socket_path == "-") {
    if (mode != "hang") return usage("SOCKET - goes only with hang");
    hang();
  }
  // Static: the main thread may leave by pthread_exit, which unwinds its stack.
  static auto client = CrashClient::connect(socket_path);
  if (!client) return fail_with(client.error());
  vamu::CrashHandlerOptions options;
  int threads = mode == "many-threads" ? 16 : mode == "packed-stacks" ? 1000 : 0;
  std::uint64_t next_id = 1;
  // Options that talk to the monitor run after the handler is installed, in order.
  std::vector<std::string> steps;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--ptracer" && has_value) {
      options.ptracer = static_cast<pid_t>(std::atoi(argv[++i]));
    } else if (a == "--threads" && has_value) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--ack-timeout-ms" && has_value) {
      options.ack_timeout = std::chrono::milliseconds(std::atol(argv[++i]));
    } else if (a == "--ping") {
      steps.push_back(a);
    } else if (a == "--exec-when" && has_value) {
      g_exec_cue = argv[++i];
    } else if (a == "--ending-thread" && has_value) {
      g_ending_fifo = argv[++i];
    } else if (a == "--userfaultfd-region" || a == "--userfaultfd-unregistered") {
      map_userfaultfd_region(a == "--userfaultfd-region");
    } else if (a == "--wait-for" && has_value) {
      steps.push_back(a);
      steps.push_back(argv[++i]);
    } else if ((a == "--message" || a == "--acked") && has_value) {
      steps.push_back(a);
      steps.push_back(argv[++i]);
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }
  if (auto installed = vamu::install_crash_handler(*client, options); !installed)
    return fail_with(installed.error());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == "--ping") {
      if (auto r = client->ping(); !r) return fail_with(r.error());
      std::printf("pong\n");
      continue;
    }
    if (steps[i] == "--wait-for") {
      std::fflush(stdout);
      while (::access(steps[i + 1].c_str(), F_OK) != 0) ::usleep(10 * 1000);
      ++i;
      continue;
    }
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> payload;
    if (!parse_kind_text(steps[i + 1], &kind, &payload)) return usage("bad KIND:TEXT");
    if (steps[i] == "--message") {
      if (auto r = client->send_user_message(kind, payload); !r) return fail_with(r.error());
    } else {
      auto r = client->send_acked_message(next_id++, kind, payload);
      if (!r) return fail_with(r.error());
      std::printf("reply %u %u\n", kind, static_cast<unsigned>(*r));
    }
    ++i;
  }
  std::fflush(stdout);
  if (mode == "packed-stacks") {
    start_packed_idle_threads(threads);
  } else {
    start_idle_threads(threads);
  }
  if (!g_ending_fifo.empty()) start_ending_thread();

  // Called directly, so that a dump's stack shows the crash right above main.
  if (found->second == nullptr) return 0;
  found->second();
  return 1;  // The crash did not happen.
}
