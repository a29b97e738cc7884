// The dump signal of the writer's test and benchmark targets, and the crash request body they
// build in its handler, laid out as the application's crash handler lays it out. Async-signal-safe:
// no allocation, no locks.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cstdint>

#include "crash_protocol/protocol.h"

namespace vamu::testing {

static_assert(sizeof(signalfd_siginfo) == ipc::kSiginfoSize);

// Fills `body` from the arguments of an SA_SIGINFO handler: the context, its FXSAVE image,
// the signal and the calling process and thread.
inline void fill_crash_request_body(std::uint8_t (&body)[ipc::kCrashRequestBodySize], int signo,
                                    const siginfo_t* info, const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  memset(body, 0, sizeof body);
  memcpy(body + ipc::kUcontextOffset, uc, ipc::kUcontextSize);
  if (uc->uc_mcontext.fpregs != nullptr) {
    memcpy(body + ipc::kFpStateOffset, uc->uc_mcontext.fpregs, ipc::kFpStateSize);
  }
  signalfd_siginfo ssi;
  memset(&ssi, 0, sizeof ssi);
  ssi.ssi_signo = static_cast<std::uint32_t>(signo);
  ssi.ssi_code = info->si_code;
  ssi.ssi_addr = reinterpret_cast<std::uint64_t>(info->si_addr);
  memcpy(body + ipc::kSiginfoOffset, &ssi, sizeof ssi);
  const std::int32_t pid = getpid();
  const auto tid = static_cast<std::int32_t>(syscall(SYS_gettid));
  memcpy(body + ipc::kPidOffset, &pid, sizeof pid);
  memcpy(body + ipc::kTidOffset, &tid, sizeof tid);
}

// Runs `handler`, with the SA_SIGINFO arguments, on each SIGUSR1: the targets' dump signal.
inline void handle_dump_signal(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);
}

}  // namespace vamu::testing
