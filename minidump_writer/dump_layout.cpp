#include "minidump_writer/dump_layout.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.h"

namespace vamu {
namespace {

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

}  // namespace

std::vector<std::uint8_t>& DumpLayout::tail_buffer() {
  if (pieces_.empty() || !std::holds_alternative<Owned>(pieces_.back())) {
    owned_.emplace_back();
    piece_offsets_.push_back(size_);
    pieces_.emplace_back(Owned{owned_.size() - 1});
  }
  return owned_[std::get<Owned>(pieces_.back()).index];
}

Status DumpLayout::pad_to(std::size_t align) {
  const std::uint64_t padded = (size_ + align - 1) / align * align;
  if (padded == size_) return {};
  if (padded > kMaxFileSize) return fail("the dump would be larger than 4 GiB");
  tail_buffer().resize(tail_buffer().size() + (padded - size_), 0);
  size_ = padded;
  return {};
}

Result<Location> DumpLayout::append(std::span<const std::uint8_t> bytes, std::size_t align) {
  if (auto s = pad_to(align); !s) return tl::unexpected(s.error());
  if (size_ + bytes.size() > kMaxFileSize) return fail("the dump would be larger than 4 GiB");
  const Location at{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(size_)};
  auto& buf = tail_buffer();
  buf.insert(buf.end(), bytes.begin(), bytes.end());
  size_ += bytes.size();
  return at;
}

Result<Location> DumpLayout::append_view(std::span<const std::uint8_t> bytes, std::size_t align) {
  if (bytes.empty()) return append(bytes, align);
  if (auto s = pad_to(align); !s) return tl::unexpected(s.error());
  if (size_ + bytes.size() > kMaxFileSize) return fail("the dump would be larger than 4 GiB");
  const Location at{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(size_)};
  piece_offsets_.push_back(size_);
  pieces_.emplace_back(bytes);
  size_ += bytes.size();
  return at;
}

void DumpLayout::patch(std::uint32_t rva, std::span<const std::uint8_t> bytes) {
  // The owned piece that holds `rva`.
  auto it = std::upper_bound(piece_offsets_.begin(), piece_offsets_.end(), std::uint64_t{rva});
  const std::size_t i = static_cast<std::size_t>(it - piece_offsets_.begin()) - 1;
  auto& buf = owned_[std::get<Owned>(pieces_[i]).index];
  std::memcpy(buf.data() + (rva - piece_offsets_[i]), bytes.data(), bytes.size());
}

Status DumpLayout::write_to(int fd) const {
  std::vector<iovec> iov;
  iov.reserve(pieces_.size());
  for (const auto& p : pieces_) {
    std::span<const std::uint8_t> s =
        std::holds_alternative<Owned>(p)
            ? std::span<const std::uint8_t>(owned_[std::get<Owned>(p).index])
            : std::get<std::span<const std::uint8_t>>(p);
    if (!s.empty()) iov.push_back(iovec{const_cast<std::uint8_t*>(s.data()), s.size()});
  }
  if (auto written = write_all(fd, iov); !written) return fail(os_error_text(written.error()));
  return {};
}

}  // namespace vamu
