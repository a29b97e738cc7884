/*
 * Follows a chain of addresses through the process: the auxiliary vector gives the program
 * headers, these give the load bias and the dynamic section, its DT_DEBUG entry gives r_debug, and
 * that gives the head of the object list. Each step needs the one before, so a failed step ends
 * the read with an error naming it. An object's name is the exception: the entry is kept without
 * it.
 */
#include "minidump_writer/dso_debug_reader.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/elf_image.h"

namespace vamu {
namespace {

// These cap sizes that come from the process's own memory, which a crash may have damaged.
constexpr std::size_t kMaxDynamicBytes = 64 * 1024;
constexpr std::size_t kMaxNameBytes = 4096;

// Offsets in the C library's struct r_debug and struct link_map (x86-64).
constexpr std::size_t kRDebugSize = 40;
// The version is 4 bytes with 4 of padding after it, and the state field at 24 is not read, hence
// the gaps.
constexpr std::size_t kRVersion = 0, kRMap = 8, kRBrk = 16, kRLdbase = 32;
constexpr std::size_t kLinkMapSize = 40;
constexpr std::size_t kLAddr = 0, kLName = 8, kLLd = 16, kLNext = 24;

}  // namespace

// Entries are 16-byte pairs of type and value; an incomplete pair at the end is ignored. An entry
// whose value is 0 looks the same as an absent one.
std::uint64_t auxv_value(std::string_view auxv, std::uint64_t type) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(auxv.data()), auxv.size());
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    const auto t = load_le<std::uint64_t>(bytes, at);
    if (t == AT_NULL) break;
    if (t == type) return load_le<std::uint64_t>(bytes, at + 8);
  }
  return 0;
}

Result<DsoDebug> read_dso_debug(ProcessMemory& memory, std::string_view auxv,
                                std::size_t max_entries) {
  const std::uint64_t phdr = auxv_value(auxv, AT_PHDR);
  const std::uint64_t phnum = auxv_value(auxv, AT_PHNUM);
  if (phdr == 0 || phnum == 0) {
    return fail("the auxiliary vector does not locate the executable's program headers");
  }
  auto headers = read_program_headers(memory, phdr, static_cast<std::size_t>(phnum));
  if (!headers)
    return tl::unexpected(headers.error().context("cannot read the executable's program headers"));

  const auto has = [&](std::uint32_t type) {
    return std::any_of(headers->begin(), headers->end(),
                       [type](const Elf64_Phdr& ph) { return ph.p_type == type; });
  };
  if (!has(PT_DYNAMIC)) return fail("the executable is statically linked");
  // A dynamically linked executable describes its own program headers, which gives
  // where it was loaded.
  if (!has(PT_PHDR)) return fail("the executable has no program header segment");
  // The bias is the run-time address of the headers less their link-time address: 0x555555554040 -
  // 0x40 = 0x555555554000, or 0 for an executable loaded where it was linked.
  ElfImage exe;
  for (const Elf64_Phdr& ph : *headers) {
    if (ph.p_type == PT_PHDR) exe.load_bias = phdr - ph.p_vaddr;
  }
  // The bias must be set before this call, and the dynamic section's address and size are used
  // only after it.
  read_image_details(memory, *headers, exe);

  DsoDebug out;
  out.dynamic = exe.dynamic_address;
  auto dynamic = memory.read(exe.dynamic_address, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                      exe.dynamic_size, kMaxDynamicBytes)));
  if (!dynamic)
    return tl::unexpected(dynamic.error().context("cannot read the executable's dynamic section"));
  out.dynamic_section = std::move(*dynamic);

  std::uint64_t r_debug = 0;
  // Entries are 16-byte tag and value pairs, and DT_NULL ends the table even if more bytes were
  // read.
  for (std::size_t at = 0; at + 16 <= out.dynamic_section.size(); at += 16) {
    const auto tag = load_le<std::int64_t>(out.dynamic_section, at);
    if (tag == DT_NULL) break;
    if (tag == DT_DEBUG) r_debug = load_le<std::uint64_t>(out.dynamic_section, at + 8);
  }
  // Covers both a missing DT_DEBUG entry and one the linker has not filled in yet, as it does so
  // at startup.
  if (r_debug == 0) return fail("the dynamic linker has not published its debugger interface");

  std::uint8_t rd[kRDebugSize];
  if (auto r = memory.read_exact(r_debug, rd); !r) {
    return tl::unexpected(r.error().context("cannot read the dynamic linker's debugger interface"));
  }
  const std::span<const std::uint8_t> rds(rd);
  out.version = load_le<std::uint32_t>(rds, kRVersion);
  out.brk = load_le<std::uint64_t>(rds, kRBrk);
  out.ldbase = load_le<std::uint64_t>(rds, kRLdbase);

  std::uint64_t entry = load_le<std::uint64_t>(rds, kRMap);
  // The limit also ends a list that loops back on itself. A longer list is cut there without an
  // error.
  while (entry != 0 && out.link_map.size() < max_entries) {
    std::uint8_t lm[kLinkMapSize];
    if (auto r = memory.read_exact(entry, lm); !r) {
      return tl::unexpected(r.error().context("cannot read the dynamic linker's list of objects"));
    }
    const std::span<const std::uint8_t> lms(lm);
    LinkMapEntry e;
    e.addr = load_le<std::uint64_t>(lms, kLAddr);
    e.ld = load_le<std::uint64_t>(lms, kLLd);
    if (const auto name_at = load_le<std::uint64_t>(lms, kLName); name_at != 0) {
      auto name = memory.read_string(name_at, kMaxNameBytes);
      if (name) e.name = std::move(*name);
    }
    out.link_map.push_back(std::move(e));
    // Taken from the local copy of the record, so the process is not read again for it.
    entry = load_le<std::uint64_t>(lms, kLNext);
  }
  return out;
}

}  // namespace vamu
