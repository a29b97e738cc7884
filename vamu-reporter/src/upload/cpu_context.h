// The processor of the machine that makes a report: facts from CPUID and /proc/cpuinfo,
// turned into the event's "cpu" context and its CPU tags. Read anew for every upload.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vamu {

struct CpuSignature {
  std::uint32_t family = 0;
  std::uint32_t model = 0;
  std::uint32_t stepping = 0;

  bool operator==(const CpuSignature&) const = default;
};

// The facts as read; a present text is never empty and has no surrounding white space.
struct CpuInfo {
  std::optional<std::string> vendor;
  std::optional<std::string> brand;
  std::optional<CpuSignature> signature;  // family, model, stepping
  std::optional<std::uint32_t> microcode;

  bool operator==(const CpuInfo&) const = default;
};

// The "cpu" object of an event; each member is written only when present.
struct CpuObject {
  std::optional<std::string> vendor;
  std::optional<std::string> brand;
  std::optional<CpuSignature> signature;
  std::optional<std::string> microcode;  // "0x" and lower-case hex digits

  bool empty() const { return !vendor && !brand && !signature && !microcode; }
  bool operator==(const CpuObject&) const = default;
};

struct CpuContext {
  CpuObject cpu;
  // ("cpu.brand", brand) then ("cpu.microcode", microcode text), each when present.
  std::vector<std::pair<std::string, std::string>> tags;

  bool operator==(const CpuContext&) const = default;
};

// Executes CPUID and reads /proc/cpuinfo. Cannot fail; unreadable facts are absent.
CpuInfo read_cpu_info();
// read_cpu_info() turned into the event's context and tags. Cannot fail.
CpuContext cpu_context();

// ---- the pure steps, for tests and for reuse ----

// Register bytes cut at the first zero byte, trimmed; absent when empty or not UTF-8.
std::optional<std::string> cpu_text_from_bytes(std::span<const std::uint8_t> bytes);
// Display family, model and stepping from the EAX of CPUID leaf 1.
CpuSignature cpu_signature_from_leaf1(std::uint32_t eax);
// The microcode revision of the first valid "microcode : 0x..." line of /proc/cpuinfo text.
std::optional<std::uint32_t> microcode_from_cpuinfo(std::string_view text);
// "0x" followed by the revision in lower-case hexadecimal without leading zeros.
std::string microcode_text(std::uint32_t revision);
CpuContext cpu_context_from(const CpuInfo& info);

}  // namespace vamu
