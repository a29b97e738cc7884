/*
 * Decodes the fixed-size crash request body by loading each field from its known offset. The one
 * size check at the start covers all later loads, because load_le checks no bounds itself. General
 * registers go through greg, which adds up the context's place in the body, the array's place in
 * the context and the slot. Nothing points back into the body afterwards: the result holds copies.
 */
#include "minidump_writer/crash_request.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "crash_protocol/protocol.h"
#include "minidump_writer/byte_buffer.h"

namespace vamu {
namespace {

using ipc::kCrashRequestBodySize;
using ipc::kFpStateOffset;
using ipc::kFpStateSize;
using ipc::kPidOffset;
using ipc::kSiginfoAddrOffset;
using ipc::kSiginfoCodeOffset;
using ipc::kSiginfoOffset;
using ipc::kSiginfoSignoOffset;
using ipc::kTidOffset;
using ipc::kUcontextOffset;

// The general registers of the signal context (uc_mcontext.gregs) start here, and its
// pointer to the floating-point state (uc_mcontext.fpregs) follows them.
constexpr std::size_t kUcontextGregsOffset = 40;
// The array has 23 slots of 8 bytes, more than are named below, so the pointer sits at 40 + 184 =
// 224.
constexpr std::size_t kUcontextFpregsOffset = kUcontextGregsOffset + 8 * 23;

// Register slots of the signal context's general register array (x86-64 Linux).
enum Greg : std::size_t {
  // Position is meaning here: moving or inserting a name shifts each one after it. Counting from
  // 0, kRsp is 15 and kRip 16.
  kR8 = 0,
  kR9,
  kR10,
  kR11,
  kR12,
  kR13,
  kR14,
  kR15,
  kRdi,
  kRsi,
  kRbp,
  kRbx,
  kRdx,
  kRax,
  kRcx,
  kRsp,
  kRip,
  kEfl,
  kCsgsfs,
};

// For kRip this loads 40 + 8 * 16 = 168 bytes into the context.
std::uint64_t greg(std::span<const std::uint8_t> body, Greg slot) {
  return load_le<std::uint64_t>(body, kUcontextOffset + kUcontextGregsOffset + 8 * slot);
}

}  // namespace

Result<CrashRequest> parse_crash_request(std::span<const std::uint8_t> body) {
  if (body.size() != kCrashRequestBodySize) {
    return fail("the crash request has " + std::to_string(body.size()) + " bytes instead of " +
                std::to_string(kCrashRequestBodySize));
  }
  CrashRequest r;
  r.pid = load_le<std::int32_t>(body, kPidOffset);
  r.tid = load_le<std::int32_t>(body, kTidOffset);
  r.signal.signo = load_le<std::uint32_t>(body, kSiginfoOffset + kSiginfoSignoOffset);
  r.signal.code = load_le<std::int32_t>(body, kSiginfoOffset + kSiginfoCodeOffset);
  r.signal.address = load_le<std::uint64_t>(body, kSiginfoOffset + kSiginfoAddrOffset);

  GeneralRegisters& g = r.registers;
  g.r8 = greg(body, kR8);
  g.r9 = greg(body, kR9);
  g.r10 = greg(body, kR10);
  g.r11 = greg(body, kR11);
  g.r12 = greg(body, kR12);
  g.r13 = greg(body, kR13);
  g.r14 = greg(body, kR14);
  g.r15 = greg(body, kR15);
  g.rdi = greg(body, kRdi);
  g.rsi = greg(body, kRsi);
  g.rbp = greg(body, kRbp);
  g.rbx = greg(body, kRbx);
  g.rdx = greg(body, kRdx);
  g.rax = greg(body, kRax);
  g.rcx = greg(body, kRcx);
  g.rsp = greg(body, kRsp);
  g.rip = greg(body, kRip);
  g.eflags = greg(body, kEfl);
  // cs, gs, fs and ss packed as four 16-bit fields, lowest first.
  const std::uint64_t seg = greg(body, kCsgsfs);
  // The casts keep the low 16 bits: 0x002B000000000033 gives cs 0x33, gs 0, fs 0 and ss 0x2B.
  g.cs = static_cast<std::uint16_t>(seg);
  g.gs = static_cast<std::uint16_t>(seg >> 16);
  g.fs = static_cast<std::uint16_t>(seg >> 32);
  g.ss = static_cast<std::uint16_t>(seg >> 48);

  // The copy below writes as many bytes as the source has, so unequal sizes would overrun fxsave
  // or leave part of it unset.
  static_assert(kFpStateSize == std::tuple_size_v<FxsaveArea>);
  const auto fx = body.subspan(kFpStateOffset, kFpStateSize);
  std::copy(fx.begin(), fx.end(), r.fxsave.begin());
  // An address in the crashed process, kept as a number and not followed here.
  r.fxsave_address = load_le<std::uint64_t>(body, kUcontextOffset + kUcontextFpregsOffset);
  return r;
}

}  // namespace vamu
