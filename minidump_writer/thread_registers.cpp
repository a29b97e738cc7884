/*
 * Copies a stopped thread's registers out of the kernel's ptrace structures into the snapshot's
 * own types, in two requests: general registers, then floating-point state. The thread can be
 * killed between them, so both treat ESRCH as an exit.
 */
#include "minidump_writer/thread_registers.h"

#include <sys/ptrace.h>
#include <sys/user.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vamu {

Result<std::optional<ThreadRegisters>> read_thread_registers(pid_t tid) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
    // ptrace also reports ESRCH for a live thread that is not stopped or not traced by the caller,
    // so the caller must hold the stop or the thread will look exited.
    if (errno == ESRCH) return std::nullopt;
    return fail("cannot read the registers of thread " + std::to_string(tid) + ": " +
                os_error_text(errno));
  }
  user_fpregs_struct fp{};
  static_assert(sizeof fp == sizeof(FxsaveArea));
  if (::ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) != 0) {
    if (errno == ESRCH) return std::nullopt;
    return fail("cannot read the floating-point registers of thread " + std::to_string(tid) + ": " +
                os_error_text(errno));
  }
  ThreadRegisters r;
  GeneralRegisters& g = r.general;
  g.rax = regs.rax;
  g.rbx = regs.rbx;
  g.rcx = regs.rcx;
  g.rdx = regs.rdx;
  g.rsi = regs.rsi;
  g.rdi = regs.rdi;
  g.rbp = regs.rbp;
  g.rsp = regs.rsp;
  g.r8 = regs.r8;
  g.r9 = regs.r9;
  g.r10 = regs.r10;
  g.r11 = regs.r11;
  g.r12 = regs.r12;
  g.r13 = regs.r13;
  g.r14 = regs.r14;
  g.r15 = regs.r15;
  g.rip = regs.rip;
  g.eflags = regs.eflags;
  // Selectors are 16 bits wide, though ptrace delivers them in 64-bit fields.
  g.cs = static_cast<std::uint16_t>(regs.cs);
  g.ds = static_cast<std::uint16_t>(regs.ds);
  g.es = static_cast<std::uint16_t>(regs.es);
  g.fs = static_cast<std::uint16_t>(regs.fs);
  g.gs = static_cast<std::uint16_t>(regs.gs);
  g.ss = static_cast<std::uint16_t>(regs.ss);
  g.fs_base = regs.fs_base;
  g.gs_base = regs.gs_base;
  std::memcpy(r.fxsave.data(), &fp, sizeof fp);
  return r;
}

}  // namespace vamu
