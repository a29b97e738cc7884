// CPUID leaves 0, 1 and 0x80000000-0x80000004, and the microcode line of /proc/cpuinfo.
#include "vamu-reporter/src/upload/cpu_context.h"

#include <cpuid.h>

#include <array>
#include <cstdio>

#include "base/file_io.h"
#include "base/utf8.h"
#include "vamu-reporter/src/upload/utf8_text.h"

namespace vamu {
namespace {

struct Registers {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

Registers cpuid(std::uint32_t leaf) {
  Registers r;
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

void append_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// /proc/cpuinfo grows with the number of processors: some KiB each.
constexpr ReadLimits kCpuinfoLimits{8u << 20, OverLimit::kTruncate};

std::optional<std::uint32_t> parse_microcode_value(std::string_view value) {
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  std::string_view digits = value.substr(2);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t revision = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    revision = revision * 16 + static_cast<std::uint64_t>(d);
    if (revision > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(revision);
}

}  // namespace

std::optional<std::string> cpu_text_from_bytes(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text = text.substr(0, text.find('\0'));
  if (!utf8::is_valid(text)) return std::nullopt;
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

CpuSignature cpu_signature_from_leaf1(std::uint32_t eax) {
  const std::uint32_t stepping = eax & 0xF;
  const std::uint32_t base_model = (eax >> 4) & 0xF;
  const std::uint32_t base_family = (eax >> 8) & 0xF;
  const std::uint32_t extended_model = (eax >> 16) & 0xF;
  const std::uint32_t extended_family = (eax >> 20) & 0xFF;
  CpuSignature s;
  s.stepping = stepping;
  s.model = base_family == 6 || base_family == 15 ? base_model + 16 * extended_model : base_model;
  s.family = base_family == 15 ? 15 + extended_family : base_family;
  return s;
}

std::optional<std::uint32_t> microcode_from_cpuinfo(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_unicode_whitespace(line.substr(0, colon)) != "microcode") continue;
    if (auto revision = parse_microcode_value(trim_unicode_whitespace(line.substr(colon + 1)))) {
      return revision;
    }
  }
  return std::nullopt;
}

std::string microcode_text(std::uint32_t revision) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", revision);
  return buf;
}

CpuInfo read_cpu_info() {
  CpuInfo info;
  const Registers leaf0 = cpuid(0);
  std::vector<std::uint8_t> bytes;
  append_le(bytes, leaf0.ebx);
  append_le(bytes, leaf0.edx);
  append_le(bytes, leaf0.ecx);
  info.vendor = cpu_text_from_bytes(bytes);

  if (cpuid(0x80000000u).eax >= 0x80000004u) {
    bytes.clear();
    for (std::uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
      const Registers r = cpuid(leaf);
      append_le(bytes, r.eax);
      append_le(bytes, r.ebx);
      append_le(bytes, r.ecx);
      append_le(bytes, r.edx);
    }
    info.brand = cpu_text_from_bytes(bytes);
  }

  if (leaf0.eax != 0) info.signature = cpu_signature_from_leaf1(cpuid(1).eax);

  if (auto text = read_file("/proc/cpuinfo", kCpuinfoLimits); text && utf8::is_valid(*text)) {
    info.microcode = microcode_from_cpuinfo(*text);
  }
  return info;
}

CpuContext cpu_context_from(const CpuInfo& info) {
  CpuContext context;
  context.cpu.vendor = info.vendor;
  context.cpu.brand = info.brand;
  context.cpu.signature = info.signature;
  if (info.microcode) context.cpu.microcode = microcode_text(*info.microcode);
  if (info.brand) context.tags.emplace_back("cpu.brand", *info.brand);
  if (context.cpu.microcode) context.tags.emplace_back("cpu.microcode", *context.cpu.microcode);
  return context;
}

CpuContext cpu_context() { return cpu_context_from(read_cpu_info()); }

}  // namespace vamu
