/*
 * Parses a dump held whole in memory. load() checks the header and directory and is where a filled
 * object comes from; the list readers then find their stream by type number, check its exact size
 * against its entry count, and decode entries at fixed offsets. Module names are followed through
 * their offsets into the string readers, which do their own range checks.
 */
#include "minidump_writer/testing/minidump_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vamu::testing {
namespace {

// Copies with memcpy because file offsets need not be aligned for T. It does no range check: the
// caller must know that sizeof(T) bytes are present at `at`.
template <class T>
T get(std::span<const std::uint8_t> b, std::size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

}  // namespace

Result<MinidumpFile> MinidumpFile::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  MinidumpFile f;
  f.bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto b = std::span<const std::uint8_t>(f.bytes_);
  if (b.size() < 32) return fail("the file is shorter than a header");
  if (get<std::uint32_t>(b, 0) != 0x504D444D) return fail("bad signature");
  if ((get<std::uint32_t>(b, 4) & 0xFFFF) != 0xA793) return fail("bad version");
  const auto count = get<std::uint32_t>(b, 8);
  const auto dir = get<std::uint32_t>(b, 12);
  // The sum is taken in 64 bits, so a huge count or offset cannot wrap round to a small value and
  // pass. A count of 0 is accepted and gives an empty directory.
  if (std::uint64_t{dir} + std::uint64_t{count} * 12 > b.size())
    return fail("directory outside the file");
  for (std::uint32_t i = 0; i < count; ++i) {
    DirectoryEntry e{get<std::uint32_t>(b, dir + 12 * i), get<std::uint32_t>(b, dir + 12 * i + 4),
                     get<std::uint32_t>(b, dir + 12 * i + 8)};
    if (std::uint64_t{e.rva} + e.size > b.size()) {
      return fail("stream " + std::to_string(i) + " lies outside the file");
    }
    f.directory_.push_back(e);
  }
  return f;
}

std::optional<std::span<const std::uint8_t>> MinidumpFile::stream(std::uint32_t type) const {
  for (const auto& e : directory_) {
    // load() has checked this range, which subspan itself does not do. The span points into
    // bytes_, so it must not outlive this object.
    if (e.type == type) return std::span<const std::uint8_t>(bytes_).subspan(e.rva, e.size);
  }
  return std::nullopt;
}

// A missing stream and an empty one both give an empty string; use stream() to tell them apart.
std::string MinidumpFile::stream_text(std::uint32_t type) const {
  auto s = stream(type);
  return s ? std::string(s->begin(), s->end()) : std::string();
}

Result<std::vector<ThreadEntry>> MinidumpFile::threads() const {
  auto s = stream(3);
  if (!s) return fail("no thread list");
  if (s->size() < 4) return fail("thread list too short");
  const auto n = get<std::uint32_t>(*s, 0);
  // A count word and 48 bytes per thread: two threads make exactly 100 bytes. The ull suffix keeps
  // the product in 64 bits, and once the sizes match, the fixed offsets below stay inside the
  // stream.
  if (s->size() != 4 + 48ull * n) return fail("thread list size is not 4 + 48 n");
  std::vector<ThreadEntry> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 4 + 48 * i;
    out.push_back(ThreadEntry{get<std::uint32_t>(*s, at), get<std::uint64_t>(*s, at + 24),
                              get<std::uint32_t>(*s, at + 32), get<std::uint32_t>(*s, at + 36),
                              get<std::uint32_t>(*s, at + 40), get<std::uint32_t>(*s, at + 44)});
  }
  return out;
}

Result<std::vector<MemoryEntry>> MinidumpFile::memory() const {
  auto s = stream(5);
  if (!s) return fail("no memory list");
  if (s->size() < 4) return fail("memory list too short");
  const auto n = get<std::uint32_t>(*s, 0);
  if (s->size() != 4 + 16ull * n) return fail("memory list size is not 4 + 16 n");
  std::vector<MemoryEntry> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 4 + 16 * i;
    out.push_back(MemoryEntry{get<std::uint64_t>(*s, at), get<std::uint32_t>(*s, at + 8),
                              get<std::uint32_t>(*s, at + 12)});
  }
  return out;
}

Result<std::vector<ModuleEntry>> MinidumpFile::modules() const {
  auto s = stream(4);
  if (!s) return fail("no module list");
  if (s->size() < 4) return fail("module list too short");
  const auto n = get<std::uint32_t>(*s, 0);
  if (s->size() != 4 + 108ull * n) return fail("module list size is not 4 + 108 n");
  std::vector<ModuleEntry> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 4 + 108 * i;
    // An entry holds only the offset of its name, which lies elsewhere in the file. One unreadable
    // name fails the whole list.
    const auto name_rva = get<std::uint32_t>(*s, at + 20);
    auto name = string_at(name_rva);
    if (!name) return tl::unexpected(name.error());
    out.push_back(ModuleEntry{get<std::uint64_t>(*s, at), get<std::uint32_t>(*s, at + 8),
                              std::move(*name), name_rva, get<std::uint32_t>(*s, at + 76),
                              get<std::uint32_t>(*s, at + 80)});
  }
  return out;
}

Result<std::u16string> MinidumpFile::utf16_at(std::uint32_t rva) const {
  const auto b = std::span<const std::uint8_t>(bytes_);
  if (std::uint64_t{rva} + 4 > b.size()) return fail("string outside the file");
  const auto len = get<std::uint32_t>(b, rva);
  // The length counts bytes, not code units, and leaves out the terminator: "ab" has length 4 and
  // takes 4 + 4 + 2 = 10 bytes. An odd length would split a code unit.
  if (std::uint64_t{rva} + 4 + len + 2 > b.size() || len % 2 != 0) return fail("bad string");
  std::u16string s;
  for (std::uint32_t i = 0; i < len; i += 2) s.push_back(get<std::uint16_t>(b, rva + 4 + i));
  if (get<std::uint16_t>(b, rva + 4 + len) != 0) return fail("string without terminator");
  return s;
}

Result<std::string> MinidumpFile::string_at(std::uint32_t rva) const {
  auto units = utf16_at(rva);
  if (!units) return tl::unexpected(units.error());
  std::string s;
  // Works on single code units, so a character stored as a surrogate pair becomes two question
  // marks.
  for (const char16_t u : *units) s.push_back(u < 0x80 ? static_cast<char>(u) : '?');
  return s;
}

std::uint64_t MinidumpFile::context_u64(std::uint32_t rva, std::size_t offset) const {
  return get<std::uint64_t>(bytes_, rva + offset);
}

std::uint32_t MinidumpFile::context_flags(std::uint32_t rva) const {
  // The flags of an AMD64 context come after six 8-byte home slots, at 6 * 8 = 48.
  return get<std::uint32_t>(bytes_, rva + 48);
}

}  // namespace vamu::testing
