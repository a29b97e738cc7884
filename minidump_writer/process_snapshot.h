// What the process reader gathers from a stopped process, as plain values: threads with
// their registers and stacks, memory mappings, modules, the dynamic linker's list and
// the /proc files. The stream writers serialise only this; they never touch the process.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace vamu {

// General registers of one x86-64 thread.
struct GeneralRegisters {
  std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
  std::uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  std::uint64_t rip = 0, eflags = 0;
  std::uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
  std::uint64_t fs_base = 0, gs_base = 0;

  bool operator==(const GeneralRegisters&) const = default;
};

// The 512-byte FXSAVE image: x87, MXCSR and the sixteen XMM registers.
using FxsaveArea = std::array<std::uint8_t, 512>;

// A copy of target memory starting at `address`.
struct MemoryBlock {
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;

  bool operator==(const MemoryBlock&) const = default;
};

struct ThreadSnapshot {
  pid_t tid = 0;
  std::string name;  // empty when the name could not be read
  GeneralRegisters registers;
  FxsaveArea fxsave{};
  MemoryBlock stack;  // empty bytes when the stack could not be read

  bool operator==(const ThreadSnapshot&) const = default;
};

// One line of /proc/PID/maps.
struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
  bool readable = false;
  bool writable = false;
  bool executable = false;
  bool shared = false;
  std::uint64_t inode = 0;
  std::string device;  // "fd:01"
  std::string path;    // file path, "[stack]", "[vdso]" or empty for anonymous memory

  bool operator==(const Mapping&) const = default;
};

// A loaded ELF image.
struct Module {
  std::string path;
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> build_id;  // empty when the image carries none

  bool operator==(const Module&) const = default;
};

// One entry of the dynamic linker's list of loaded objects.
struct LinkMapEntry {
  std::uint64_t addr = 0;  // load bias
  std::string name;
  std::uint64_t ld = 0;  // address of the object's dynamic section

  bool operator==(const LinkMapEntry&) const = default;
};

// The dynamic linker's debugger interface and the executable's dynamic section.
struct DsoDebug {
  std::uint32_t version = 0;
  std::uint64_t brk = 0;
  std::uint64_t ldbase = 0;
  std::uint64_t dynamic = 0;
  std::vector<LinkMapEntry> link_map;
  std::vector<std::uint8_t> dynamic_section;

  bool operator==(const DsoDebug&) const = default;
};

// An open file descriptor and what it refers to.
struct OpenFile {
  int fd = 0;
  std::string target;

  bool operator==(const OpenFile&) const = default;
};

// The signal that stopped the crashing thread.
struct CrashSignal {
  std::uint32_t signo = 0;
  std::int32_t code = 0;
  std::uint64_t address = 0;

  bool operator==(const CrashSignal&) const = default;
};

// The machine the dump was taken on (the dumper runs beside the target).
struct SystemDetails {
  std::string sysname, release, version, machine;
  std::uint32_t cpu_count = 0;
  std::array<std::uint32_t, 3> cpu_vendor{};  // cpuid leaf 0: ebx, edx, ecx
  std::uint32_t cpu_version = 0;              // cpuid leaf 1: eax
  std::uint32_t cpu_features = 0;             // cpuid leaf 1: edx
  std::uint32_t cpu_amd_extended = 0;         // cpuid 0x80000001: edx, AMD only

  bool operator==(const SystemDetails&) const = default;
};

// Everything read from one process. Each optional part carries either its content or
// the reason it could not be gathered.
struct ProcessSnapshot {
  pid_t pid = 0;
  pid_t crashing_tid = 0;
  CrashSignal signal;
  std::vector<ThreadSnapshot> threads;  // the crashing thread first
  std::vector<Mapping> mappings;
  Result<std::vector<Module>> modules = std::vector<Module>{};
  Result<DsoDebug> dso_debug = DsoDebug{};
  Result<std::vector<OpenFile>> open_files = std::vector<OpenFile>{};
  SystemDetails system;
  Result<std::string> cpuinfo = std::string();
  Result<std::string> status = std::string();
  Result<std::string> lsb_release = std::string();
  Result<std::string> cmdline = std::string();
  Result<std::string> environment = std::string();
  Result<std::string> auxv = std::string();
  Result<std::string> maps = std::string();
  Result<std::string> limits = std::string();
  // Problems met while reading that spoilt only a part of a stream (a stack, a name).
  std::vector<std::string> soft_errors;
};

}  // namespace vamu
