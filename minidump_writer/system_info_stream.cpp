/*
 * Builds the system info stream from the snapshot: a kernel description string goes into the
 * layout first, then a fixed-size record that refers to it by its offset. The record packs family,
 * model and stepping decoded from the cpuid signature, along with the numeric kernel release.
 */
#include <charconv>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {
namespace {

// Major, minor and patch numbers of a kernel release such as "6.1.0-18-amd64".
std::array<std::uint32_t, 3> release_numbers(std::string_view release) {
  std::array<std::uint32_t, 3> out{};
  const char* p = release.data();
  const char* end = p + release.size();
  for (std::uint32_t& n : out) {
    // The number is stored before the separator is checked, so "6.1.0-18-amd64" gives 6, 1, 0: the
    // 0 is kept although '-' ends the loop. Numbers not reached stay 0.
    auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc() || next == end || *next != '.') {
      break;
    }
    p = next + 1;
  }
  return out;
}

}  // namespace

Result<Location> write_system_info(StreamContext& ctx) {
  const SystemDetails& s = ctx.snapshot.system;
  std::string description = s.sysname;
  for (const std::string* part : {&s.release, &s.version, &s.machine}) {
    if (!part->empty()) description += (description.empty() ? "" : " ") + *part;
  }
  auto csd = append_string(ctx.layout, description);
  if (!csd) return tl::unexpected(csd.error());

  // cpuid leaf 1 eax: stepping 3:0, model 7:4, family 11:8, extended model 19:16,
  // extended family 27:20.
  const std::uint32_t v = s.cpu_version;
  // For 0x906EA, family is 6 and model 0xE, and the extended model 9 makes it 0x9E. The second
  // test sees the family after its extension, hence >= 0xF.
  std::uint32_t family = (v >> 8) & 0xF;
  std::uint32_t model = (v >> 4) & 0xF;
  if (family == 0xF) family += (v >> 20) & 0xFF;
  if (family == 0x6 || family >= 0xF) model |= ((v >> 16) & 0xF) << 4;
  const auto numbers = release_numbers(s.release);

  ByteBuffer b(kSystemInfoSize);
  b.u16(kArchitectureAmd64);
  b.u16(static_cast<std::uint16_t>(family));
  b.u16(static_cast<std::uint16_t>((model << 8) | (v & 0xF)));
  // The field is one byte: 300 processors are written as 255, where a bare cast would give 44.
  b.u8(static_cast<std::uint8_t>(std::min<std::uint32_t>(s.cpu_count, 255)));
  b.u8(0);  // product type
  b.u32(numbers[0]);
  b.u32(numbers[1]);
  b.u32(numbers[2]);
  b.u32(kPlatformLinux);
  b.u32(csd->rva);
  b.u16(0);  // suite mask
  b.u16(0);
  for (std::uint32_t w : s.cpu_vendor) b.u32(w);
  b.u32(s.cpu_version);
  b.u32(s.cpu_features);
  b.u32(s.cpu_amd_extended);
  return ctx.layout.append(b.view());
}

}  // namespace vamu
