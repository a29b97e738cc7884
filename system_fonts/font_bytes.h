// The bytes of one font file, shared by every face installed from it: a read-only mapping of
// a system font file, so that only the pages the rasterisers read cost memory, or bytes held
// in memory (fonts that are not system files, fonts made in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/mapped_file.h"

namespace vamu {

class FontFileBytes {
 public:
  explicit FontFileBytes(std::span<const std::uint8_t> bytes)
      : storage_(std::string(bytes.begin(), bytes.end())) {}
  explicit FontFileBytes(std::string bytes) : storage_(std::move(bytes)) {}
  explicit FontFileBytes(MappedFile mapping) : storage_(std::move(mapping)) {}

  const std::uint8_t* data() const { return span().data(); }
  std::size_t size() const { return span().size(); }
  std::span<const std::uint8_t> span() const {
    if (const auto* mapping = std::get_if<MappedFile>(&storage_)) return mapping->bytes();
    const auto& copy = std::get<std::string>(storage_);
    return {reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size()};
  }
  // Whether the bytes are a mapping of the file rather than a copy in memory.
  bool mapped() const { return std::holds_alternative<MappedFile>(storage_); }

 private:
  std::variant<std::string, MappedFile> storage_;
};

using FontBytes = std::shared_ptr<const FontFileBytes>;

}  // namespace vamu
