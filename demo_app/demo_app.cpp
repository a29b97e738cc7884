// A small stand-in for the Vamu application, for the demo and the end-to-end tests. It starts
// the reporter in monitor mode the way the application does, connects to it through the crash
// client and then does what its argument says:
//
//   vamu-demo [crash | stack-overflow | stack-overflow-thread | crash-after-child HOW | panic |
//              panic-no-dump | hang-shutdown | exit]
//
//   crash                  dereference a null pointer (SIGSEGV)
//   stack-overflow         recurse without end on the main thread (SIGSEGV)
//   stack-overflow-thread  the same on a second thread
//   crash-after-child HOW  a child made by HOW (fork, vfork or clone: clone with CLONE_VM)
//                          dereferences a null pointer before it executes anything; once it
//                          has died, print how it ended, then crash like crash
//   panic                  send a panic record, then abort (SIGABRT)
//   panic-no-dump          send a panic record, then exit before any crash request
//   hang-shutdown          send a shutdown-timeout record, then hang until killed
//   exit                   exit cleanly
//
// Without an argument (as after a restart) it only reports how it was started and exits.
// Restarted after a crash, it also prints the ignored and blocked signals it was started with.
// Environment: VAMU_REPORTER (the reporter executable; default: vamu-reporter beside this
// program), VAMU_DEMO_DSN (default: the local receiver on 127.0.0.1:8765), VAMU_DEMO_TELEMETRY
// (true or false, default true), VAMU_DEMO_SIGNALS=ignore (before starting the monitor, ignore
// SIGINT, SIGTERM, SIGPIPE and SIGQUIT and block SIGUSR2, as an application may, and print the
// ignored and blocked signals then).
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crash_client/crash_client.h"

namespace {

using vamu::CrashClient;
namespace fs = std::filesystem;

constexpr std::string_view kDefaultDsn = "http://demo-key@127.0.0.1:8765/1";
constexpr std::uint32_t kPanicKind = 1;
constexpr std::uint32_t kShutdownTimeoutKind = 2;

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : std::string(fallback);
}

fs::path self_path() { return fs::read_symlink("/proc/self/exe"); }

// Prints the SigIgn and SigBlk lines of /proc/self/status (hexadecimal masks, bit N-1 for
// signal N), after `what`.
void print_signal_state(const char* what) {
  std::string ignored = "?", blocked = "?";
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      std::string_view l(line);
      if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
      if (l.starts_with("SigIgn:")) ignored = l.substr(7);
      if (l.starts_with("SigBlk:")) blocked = l.substr(7);
    }
    std::fclose(status);
  }
  auto trim = [](std::string& v) { v.erase(0, v.find_first_not_of(" \t")); };
  trim(ignored);
  trim(blocked);
  std::printf("vamu-demo: %s: SigIgn %s SigBlk %s\n", what, ignored.c_str(), blocked.c_str());
  std::fflush(stdout);
}

// What VAMU_DEMO_SIGNALS=ignore asks for: the signals an application may ignore or block for
// itself, which the monitor, its window and a restart must hand on as they found them.
void ignore_and_block_signals() {
  for (const int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) signal(sig, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigprocmask(SIG_BLOCK, &block, nullptr);
}

// Starts the monitor; it outlives us, so it is not waited for beyond its start.
pid_t start_monitor(const fs::path& socket_path) {
  const std::string reporter = env_or(
      "VAMU_REPORTER", (self_path().parent_path() / "../vamu-reporter/src/main/vamu-reporter")
                           .lexically_normal()
                           .string());
  const std::vector<std::string> args = {
      reporter,
      "--monitor",
      "--ipc",
      socket_path.string(),
      "--app-pid",
      std::to_string(getpid()),
      "--app-path",
      self_path().string(),
      "--telemetry",
      env_or("VAMU_DEMO_TELEMETRY", "true"),
      "--dsn",
      env_or("VAMU_DEMO_DSN", kDefaultDsn),
      "--release",
      "1.0.0-demo",
      "--release-channel",
      "demo",
      "--machine-id",
      "demo-machine-0001",
  };
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "vamu-demo: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  return pid;
}

// The monitor needs a moment to bind its socket.
vamu::Result<CrashClient> connect_with_retry(const fs::path& socket_path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto client = CrashClient::connect(socket_path);
    if (client || std::chrono::steady_clock::now() > deadline) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

[[gnu::noinline]] void render_frame_with_bad_pointer() {
  volatile int* p = nullptr;
  *p = 1;
}

// Never set: the recursion has no end the compiler could see.
volatile bool g_scene_is_flat = false;

// Each level keeps a block of its own on the stack, so the stack runs out quickly.
[[gnu::noinline]] int walk_scene_graph(int depth) {
  volatile char node[1024];
  node[0] = static_cast<char>(depth);
  node[sizeof node - 1] = node[0];
  if (g_scene_is_flat) return node[0];
  return walk_scene_graph(depth + 1) + node[0];
}

// The main thread's stack grows up to the limit on it: whatever limit it was started with
// (even none), the overflow stops within 8 MiB.
void limit_main_stack() {
  constexpr rlim_t kLimit = 8 * 1024 * 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur > kLimit) {
    limit.rlim_cur = kLimit;
    setrlimit(RLIMIT_STACK, &limit);
  }
}

void* overflow_on_this_thread(void*) {
  // A thread of the application's own needs its own signal stack for the crash handler.
  if (auto stack = vamu::install_thread_signal_stack(); !stack) {
    std::fprintf(stderr, "vamu-demo: %s\n", stack.error().message().c_str());
    std::exit(1);
  }
  walk_scene_graph(0);
  return nullptr;
}

// A second thread with a stack of 1 MiB overflows it; never returns.
void overflow_on_a_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, overflow_on_this_thread, nullptr) != 0) {
    std::fprintf(stderr, "vamu-demo: cannot start a thread\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
}

int crash_in_clone_child(void*) {
  render_frame_with_bad_pointer();
  return 0;
}

// A child, made as `how` says, that crashes before it executes anything; -1 for an unknown
// `how` or when it cannot be made.
pid_t start_crashing_child(std::string_view how) {
  if (how == "fork") {
    const pid_t pid = fork();
    if (pid == 0) {
      render_frame_with_bad_pointer();
      _exit(0);
    }
    return pid;
  }
  if (how == "vfork") {
    const pid_t pid = vfork();
    if (pid == 0) {
      render_frame_with_bad_pointer();
      _exit(0);
    }
    return pid;
  }
  if (how == "clone") {
    // Shares this process's memory, on a stack of its own.
    alignas(16) static char stack[256 * 1024];
    return clone(crash_in_clone_child, stack + sizeof stack, CLONE_VM | SIGCHLD, nullptr);
  }
  return -1;
}

// Waits for the crashing child and prints how it ended. Returns false when it cannot.
bool report_child(pid_t child, std::string_view how) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  if (WIFSIGNALED(status)) {
    std::printf("vamu-demo: %s child %d died by signal %d\n", std::string(how).c_str(), child,
                WTERMSIG(status));
  } else {
    std::printf("vamu-demo: %s child %d exited with status %d\n", std::string(how).c_str(), child,
                WEXITSTATUS(status));
  }
  std::fflush(stdout);
  return true;
}

int send_record(const CrashClient& client, std::uint32_t kind, const std::string& json) {
  const auto reply = client.send_acked_message(
      1, kind, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
  if (!reply) {
    std::fprintf(stderr, "vamu-demo: sending the record failed: %s\n",
                 reply.error().message().c_str());
    return 1;
  }
  std::printf("vamu-demo: monitor answered %u\n", static_cast<unsigned>(*reply));
  std::fflush(stdout);
  return 0;
}

const char* kPanicRecord =
    R"({"message":"index out of bounds: the len is 3 but the index is 7",)"
    R"("location":"src/render/scene.rs:214:17",)"
    R"("backtrace":"   0: vamu::render::scene::draw\n   1: vamu::render::frame\n   2: main",)"
    R"("trace_id":"4bf92f3577b34da6a3ce929d0e0e4736","span_id":"00f067aa0ba902b7",)"
    R"("operation":{"command":"export_video","operation_id":"op-42","replay_id":"replay-7"}})";

const char* kShutdownRecord =
    R"({"message":"shutdown did not finish within 10 s","location":"flush_project_cache"})";

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (const char* recovery = std::getenv("VAMU_CRASH_RECOVERY");
      recovery != nullptr && std::string_view(recovery) == "1") {
    std::printf("vamu-demo: restarted after a crash (VAMU_CRASH_RECOVERY=1)\n");
    print_signal_state("restarted with");
  }
  if (mode.empty()) {
    std::printf("vamu-demo: started without a task; nothing to do\n");
    return 0;
  }
  const std::string child_how = argc > 2 ? argv[2] : "";
  const bool known = mode == "crash" || mode == "stack-overflow" ||
                     mode == "stack-overflow-thread" || mode == "panic" ||
                     mode == "panic-no-dump" || mode == "hang-shutdown" || mode == "exit" ||
                     (mode == "crash-after-child" &&
                      (child_how == "fork" || child_how == "vfork" || child_how == "clone"));
  if (!known) {
    std::fprintf(stderr,
                 "usage: vamu-demo [crash | stack-overflow | stack-overflow-thread | "
                 "crash-after-child fork|vfork|clone | panic | panic-no-dump | hang-shutdown | "
                 "exit]\n");
    return 2;
  }

  if (env_or("VAMU_DEMO_SIGNALS", "") == "ignore") {
    ignore_and_block_signals();
    print_signal_state("starting the monitor with");
  }
  const fs::path socket_path =
      fs::temp_directory_path() / ("vamu-demo-" + std::to_string(getpid()) + ".sock");
  const pid_t monitor = start_monitor(socket_path);
  auto client = connect_with_retry(socket_path);
  if (!client) {
    std::fprintf(stderr, "vamu-demo: cannot connect to the monitor: %s\n",
                 client.error().message().c_str());
    return 1;
  }
  if (auto installed = vamu::install_crash_handler(*client, {.ptracer = monitor}); !installed) {
    std::fprintf(stderr, "vamu-demo: %s\n", installed.error().message().c_str());
    return 1;
  }
  std::printf("vamu-demo: pid %d, monitor pid %d, doing '%s'\n", getpid(), monitor, mode.c_str());
  std::fflush(stdout);

  if (mode == "crash") render_frame_with_bad_pointer();
  if (mode == "stack-overflow") {
    limit_main_stack();
    walk_scene_graph(0);
  }
  if (mode == "stack-overflow-thread") overflow_on_a_thread();
  if (mode == "crash-after-child") {
    if (!report_child(start_crashing_child(child_how), child_how)) {
      std::fprintf(stderr, "vamu-demo: the %s child could not be made or waited for\n",
                   child_how.c_str());
      return 1;
    }
    render_frame_with_bad_pointer();
  }
  if (mode == "panic") {
    send_record(*client, kPanicKind, kPanicRecord);
    std::abort();
  }
  if (mode == "panic-no-dump") {
    send_record(*client, kPanicKind, kPanicRecord);
    _exit(101);
  }
  if (mode == "hang-shutdown") {
    send_record(*client, kShutdownTimeoutKind, kShutdownRecord);
    for (;;) pause();
  }
  return 0;
}
