// A small reader of the dump files this writer makes, for tests: header, directory,
// thread list, memory list and strings, with every offset bounds-checked. The tests
// judge dumps mainly through independent readers; this one checks the layout facts
// those readers do not print.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace vamu::testing {

struct DirectoryEntry {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

struct ThreadEntry {
  std::uint32_t tid = 0;
  std::uint64_t stack_start = 0;
  std::uint32_t stack_size = 0;
  std::uint32_t stack_rva = 0;
  std::uint32_t context_size = 0;
  std::uint32_t context_rva = 0;
};

struct ModuleEntry {
  std::uint64_t base = 0;
  std::uint32_t size = 0;
  std::string name;
  std::uint32_t name_rva = 0;
  std::uint32_t cv_size = 0;
  std::uint32_t cv_rva = 0;
};

struct MemoryEntry {
  std::uint64_t start = 0;
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

class MinidumpFile {
 public:
  // Reads and checks a dump file: signature, version and that every directory entry
  // lies inside the file. Fails with what is wrong.
  static Result<MinidumpFile> load(const std::string& path);

  const std::vector<DirectoryEntry>& directory() const { return directory_; }
  // The bytes of the first stream of `type`, if present.
  std::optional<std::span<const std::uint8_t>> stream(std::uint32_t type) const;
  std::string stream_text(std::uint32_t type) const;

  // Decoded lists; fail when the stream is missing or its size is not exact.
  Result<std::vector<ThreadEntry>> threads() const;
  Result<std::vector<MemoryEntry>> memory() const;
  Result<std::vector<ModuleEntry>> modules() const;
  // A length-prefixed UTF-16 string at `rva`, as UTF-8 (ASCII only is enough here).
  Result<std::string> string_at(std::uint32_t rva) const;
  // The same string as its UTF-16 code units.
  Result<std::u16string> utf16_at(std::uint32_t rva) const;
  // A 64-bit register of the context at `rva` by its offset in the context record.
  std::uint64_t context_u64(std::uint32_t rva, std::size_t offset) const;
  std::uint32_t context_flags(std::uint32_t rva) const;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<DirectoryEntry> directory_;
};

}  // namespace vamu::testing
