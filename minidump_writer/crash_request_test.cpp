// The crash request decoder against the C library's own ucontext_t and signalfd_siginfo
// layouts: a body built from those structures must give back the same registers.
#include "minidump_writer/crash_request.h"

#include <gtest/gtest.h>
#include <sys/signalfd.h>
#include <sys/ucontext.h>

#include <cstring>
#include <vector>

namespace vamu {
namespace {

// Places the parts at literal offsets, not through the protocol constants, so a wrong constant
// shows up as a wrong value. The parts adjoin: 968 + 512 = 1480 for the siginfo, 128 bytes more
// give 1608 for the pid, and two 4-byte ids end at 1616.
TEST(CrashRequestTest, DecodesTheSignalContextOfTheCLibrary) {
  static_assert(sizeof(ucontext_t) == 968, "the body carries glibc's 968-byte ucontext_t");
  ucontext_t uc;
  std::memset(&uc, 0, sizeof uc);
  // Each slot gets its own value, so two swapped registers cannot pass: slot 16 holds 0x1010.
  for (int r = 0; r < NGREG; ++r) uc.uc_mcontext.gregs[r] = 0x1000 + r;
  // cs, gs, fs and ss packed into one slot.
  uc.uc_mcontext.gregs[REG_CSGSFS] = 0x002B000000000033;
  // A made-up address; the decoder must hand it back without following it.
  uc.uc_mcontext.fpregs = reinterpret_cast<fpregset_t>(0x7FFD12345640);
  signalfd_siginfo si;
  std::memset(&si, 0, sizeof si);
  si.ssi_signo = 11;
  si.ssi_code = 2;
  si.ssi_addr = 0xDEADBEEF000;
  std::vector<std::uint8_t> body(1616);
  std::memcpy(body.data(), &uc, sizeof uc);
  // The byte wraps, so index 256 holds 0 again; the check at the end casts the same way.
  for (int i = 0; i < 512; ++i) body[968 + i] = static_cast<std::uint8_t>(i);
  std::memcpy(body.data() + 1480, &si, sizeof si);
  const std::int32_t pid = 4321, tid = 4325;
  std::memcpy(body.data() + 1608, &pid, 4);
  std::memcpy(body.data() + 1612, &tid, 4);

  auto r = parse_crash_request(body);
  ASSERT_TRUE(r) << r.error().joined();
  EXPECT_EQ(r->pid, 4321);
  EXPECT_EQ(r->tid, 4325);
  EXPECT_EQ(r->signal, (CrashSignal{11, 2, 0xDEADBEEF000}));
  const GeneralRegisters& g = r->registers;
  const auto reg = [](int slot) { return static_cast<std::uint64_t>(0x1000 + slot); };
  // The segment registers are checked apart, since they share one slot.
  const std::pair<std::uint64_t, int> expected[] = {
      {g.r8, REG_R8},   {g.r9, REG_R9},   {g.r10, REG_R10},   {g.r11, REG_R11}, {g.r12, REG_R12},
      {g.r13, REG_R13}, {g.r14, REG_R14}, {g.r15, REG_R15},   {g.rdi, REG_RDI}, {g.rsi, REG_RSI},
      {g.rbp, REG_RBP}, {g.rbx, REG_RBX}, {g.rdx, REG_RDX},   {g.rax, REG_RAX}, {g.rcx, REG_RCX},
      {g.rsp, REG_RSP}, {g.rip, REG_RIP}, {g.eflags, REG_EFL}};
  for (const auto& [value, slot] : expected)
    EXPECT_EQ(value, reg(slot)) << "register slot " << slot;
  EXPECT_EQ(g.cs, 0x33);
  EXPECT_EQ(g.ss, 0x2B);
  EXPECT_EQ(g.fs, 0);
  EXPECT_EQ(g.gs, 0);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(r->fxsave[i], static_cast<std::uint8_t>(i));
  EXPECT_EQ(r->fxsave_address, 0x7FFD12345640u);
}

// Covers an empty body and one byte either side of 1616, so a check for a minimum or a maximum
// alone would fail.
TEST(CrashRequestTest, RejectsABodyOfAnyOtherSize) {
  for (std::size_t size : {0u, 1615u, 1617u}) {
    std::vector<std::uint8_t> body(size);
    auto r = parse_crash_request(body);
    // Stops here on a wrongly accepted body, as there would be no error to read below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "the crash request has " + std::to_string(size) + " bytes instead of 1616");
  }
}

}  // namespace
}  // namespace vamu
