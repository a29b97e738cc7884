// The wire format spoken between the application and the monitor's crash-dump server:
// one packet per message, an 8-byte little-endian header and the body. Shared by the
// server, the application-side client and the minidump writer, which reads the crash
// request body. Everything here is constexpr or inline and async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vamu::ipc {

// Header: u32 kind, u32 body size (header not counted).
inline constexpr std::size_t kHeaderSize = 8;

// Message kinds on the wire.
inline constexpr std::uint32_t kMsgCrash = 0;
inline constexpr std::uint32_t kMsgCrashAck = 1;
inline constexpr std::uint32_t kMsgPing = 2;
inline constexpr std::uint32_t kMsgPong = 3;
inline constexpr std::uint32_t kMsgAckedUser = 0xFFFFFFFE;
inline constexpr std::uint32_t kMsgUserReply = 0xFFFFFFFF;

// Plain user messages travel as wire kind = user kind + kUserKindBase.
inline constexpr std::uint32_t kUserKindBase = 4;
inline constexpr std::uint32_t kMaxUserKind = 0xFFFFFFF9;

// kMsgAckedUser body: u64 message id, u32 user kind, then the payload.
inline constexpr std::size_t kAckedIdOffset = 0;
inline constexpr std::size_t kAckedKindOffset = 8;
inline constexpr std::size_t kAckedPrefixSize = 12;

// kMsgUserReply body: u64 message id, u8 result.
inline constexpr std::size_t kReplyIdOffset = 0;
inline constexpr std::size_t kReplyResultOffset = 8;
inline constexpr std::size_t kReplySize = 9;

// kMsgCrash body (x86-64 Linux): the crashing thread's ucontext_t, its FXSAVE image,
// the signal as a signalfd_siginfo, then the pid and the tid.
//
// What the handler owes the dumper, which checks that the request comes from the program
// that runs when it is dumped (not one the process executed since): the ucontext_t's fpregs
// pointer (uc_mcontext.fpregs) is left as the kernel set it, pointing at the FXSAVE image in
// the signal frame, or is 0 (then nothing is compared); the frame stays in place, unchanged,
// until the answer arrives; and bytes 0-463 of the copy at kFpStateOffset are those of that
// image. Bytes 464-511 are left to software and are not compared. A frame the dumper cannot
// read fails the dump with the read's error; a frame whose bytes 0-463 differ is taken for an
// exec.
inline constexpr std::size_t kUcontextOffset = 0;
inline constexpr std::size_t kUcontextSize = 968;
inline constexpr std::size_t kFpStateOffset = 968;
inline constexpr std::size_t kFpStateSize = 512;
inline constexpr std::size_t kSiginfoOffset = 1480;
inline constexpr std::size_t kSiginfoSize = 128;
inline constexpr std::size_t kPidOffset = 1608;
inline constexpr std::size_t kTidOffset = 1612;
inline constexpr std::size_t kCrashRequestBodySize = 1616;

// Fields inside the signalfd_siginfo, relative to kSiginfoOffset.
inline constexpr std::size_t kSiginfoSignoOffset = 0;
inline constexpr std::size_t kSiginfoCodeOffset = 8;
inline constexpr std::size_t kSiginfoAddrOffset = 72;

// Little-endian field access on raw buffers; the caller checks the bounds.
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }

inline void put_header(std::uint8_t* p, std::uint32_t kind, std::uint32_t size) {
  put_u32(p, kind);
  put_u32(p + 4, size);
}

}  // namespace vamu::ipc
