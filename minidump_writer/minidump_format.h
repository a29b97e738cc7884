// Numbers and record sizes of the minidump file format as this writer emits it: the
// standard streams, the Linux extension streams, the AMD64 thread context and the
// Linux conventions readers rely on (platform id, CodeView build-id records).
#pragma once

#include <cstdint>

namespace vamu {

inline constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
inline constexpr std::uint32_t kVersion = 0xA793;

enum class StreamType : std::uint32_t {
  Unused = 0,
  ThreadList = 3,
  ModuleList = 4,
  MemoryList = 5,
  Exception = 6,
  SystemInfo = 7,
  HandleData = 12,
  MemoryInfoList = 16,
  ThreadNames = 24,
  LinuxCpuInfo = 0x47670003,
  LinuxProcStatus = 0x47670004,
  LinuxLsbRelease = 0x47670005,
  LinuxCmdLine = 0x47670006,
  LinuxEnviron = 0x47670007,
  LinuxAuxv = 0x47670008,
  LinuxMaps = 0x47670009,
  LinuxDsoDebug = 0x4767000A,
  ProcessLimits = 0x4D7A0003,
  SoftErrors = 0x4D7A0004,
};

// Fixed record sizes; list streams must be exactly count word plus n records.
inline constexpr std::uint32_t kHeaderSize = 32;
inline constexpr std::uint32_t kDirectoryEntrySize = 12;
inline constexpr std::uint32_t kThreadSize = 48;
inline constexpr std::uint32_t kContextSize = 1232;
inline constexpr std::uint32_t kModuleSize = 108;
inline constexpr std::uint32_t kMemoryDescriptorSize = 16;
inline constexpr std::uint32_t kExceptionStreamSize = 168;
inline constexpr std::uint32_t kSystemInfoSize = 56;
inline constexpr std::uint32_t kMemoryInfoListHeaderSize = 16;
inline constexpr std::uint32_t kMemoryInfoSize = 48;
inline constexpr std::uint32_t kThreadNameSize = 12;
inline constexpr std::uint32_t kHandleDataHeaderSize = 16;
inline constexpr std::uint32_t kHandleDescriptorSize = 32;
inline constexpr std::uint32_t kLinkMapSize = 24;
inline constexpr std::uint32_t kDsoDebugSize = 40;

// AMD64 context: the architecture bit plus control, integer, segment and x87/SSE state.
inline constexpr std::uint32_t kContextAmd64 = 0x00100000;
inline constexpr std::uint32_t kContextControl = kContextAmd64 | 0x1;
inline constexpr std::uint32_t kContextInteger = kContextAmd64 | 0x2;
inline constexpr std::uint32_t kContextSegments = kContextAmd64 | 0x4;
inline constexpr std::uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;
inline constexpr std::uint32_t kContextFull =
    kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;

inline constexpr std::uint16_t kArchitectureAmd64 = 9;
inline constexpr std::uint32_t kPlatformLinux = 0x8201;

// "LEpB" read as a little-endian word: a CodeView record carrying an ELF build id.
inline constexpr std::uint32_t kCodeViewElfSignature = 0x4270454C;

// Memory-info values (state, type and page protection), as the format defines them.
inline constexpr std::uint32_t kMemCommit = 0x1000;
inline constexpr std::uint32_t kMemImage = 0x1000000;
inline constexpr std::uint32_t kMemMapped = 0x40000;
inline constexpr std::uint32_t kMemPrivate = 0x20000;
inline constexpr std::uint32_t kPageNoAccess = 0x01;
inline constexpr std::uint32_t kPageReadOnly = 0x02;
inline constexpr std::uint32_t kPageReadWrite = 0x04;
inline constexpr std::uint32_t kPageWriteCopy = 0x08;
inline constexpr std::uint32_t kPageExecute = 0x10;
inline constexpr std::uint32_t kPageExecuteRead = 0x20;
inline constexpr std::uint32_t kPageExecuteReadWrite = 0x40;
inline constexpr std::uint32_t kPageExecuteWriteCopy = 0x80;

}  // namespace vamu
