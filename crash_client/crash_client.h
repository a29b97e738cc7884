// The application's side of the crash-dump socket: connect, ping, send user messages
// (plain or acknowledged) and install the crash handler that asks the monitor for a dump
// before the process dies. Used by the demo application and by tests that crash for real.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"

namespace vamu {

class CrashClient {
 public:
  // Connects to the monitor's socket. Fails with the system error of socket or connect.
  static Result<CrashClient> connect(const std::filesystem::path& socket_path);

  CrashClient(CrashClient&& other) noexcept;
  CrashClient& operator=(CrashClient&& other) noexcept;
  CrashClient(const CrashClient&) = delete;
  CrashClient& operator=(const CrashClient&) = delete;
  // Closes the socket; an installed crash handler stops using it.
  ~CrashClient();

  // Sends a ping and waits for the pong. Fails on a send or receive error, when the monitor
  // closes the connection, or after `timeout`.
  Status ping(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Sends a plain user message (user kind 0 to 0xFFFFFFF9). Fails on a bad kind or a send error.
  Status send_user_message(std::uint32_t user_kind, std::span<const std::uint8_t> payload) const;

  // Sends an acknowledged user message and waits for the reply carrying `id`; returns the
  // monitor's result byte. Fails like `ping`.
  Result<std::uint8_t> send_acked_message(
      std::uint64_t id, std::uint32_t user_kind, std::span<const std::uint8_t> payload,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  int fd() const { return fd_; }

 private:
  explicit CrashClient(int fd) : fd_(fd) {}
  void close_socket();

  int fd_ = -1;
};

struct CrashHandlerOptions {
  // The process allowed to ptrace us (the monitor); 0 allows any process.
  pid_t ptracer = 0;
  // How long the dying process waits for the monitor's acknowledgement; it allows for a
  // monitor that uploads the report before acknowledging.
  std::chrono::milliseconds ack_timeout = std::chrono::seconds(30);
};

// Installs the crash handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. On a crash it
// sends the crash request over `client`'s socket, waits for the acknowledgement (or the
// time-out, or the monitor going away) and lets the process die by the original signal.
// `client` must outlive the handler's use; destroying it disables the request.
//
// Only the calling process reports: a child made by fork, vfork or clone that crashes before
// it executes another program dies by its signal without a word to the monitor, leaving the
// connection and the handler to this process. The calling thread gets an alternate signal
// stack (install_thread_signal_stack). Fails with the system error of mmap, mprotect,
// sigaltstack or sigaction.
Status install_crash_handler(const CrashClient& client, CrashHandlerOptions options = {});

// Gives the calling thread an alternate signal stack, so that its crash is still reported
// when its own stack has run out (infinite recursion): without one the kernel kills the
// process before the handler can run. A thread that already has one (set by the application,
// or by an earlier call) keeps it. The stack is freed when the thread ends. Every thread that
// may crash, other than the one that installed the handler, calls this once, threads started
// before the handler was installed included. Fails with the system error of mmap, mprotect or
// sigaltstack.
Status install_thread_signal_stack();

}  // namespace vamu
