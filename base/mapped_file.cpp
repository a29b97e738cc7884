// Read-only private file mappings.
#include "base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

namespace vamu {

FileResult<MappedFile> MappedFile::map(const std::string& path) {
  auto file = open_regular_file_at(AT_FDCWD, path);
  if (!file) return tl::unexpected(file.error());
  const struct stat& st = file->status;
  const bool only_root = st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return MappedFile(nullptr, 0, only_root);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd.get(), 0);
  if (data == MAP_FAILED) {
    return tl::unexpected<FileReadError>(FileReadError{errno, os_error_text(errno)});
  }
  // The mapping outlives the descriptor.
  return MappedFile(static_cast<const std::uint8_t*>(data), size, only_root);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      only_root_can_change_(other.only_root_can_change_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    only_root_can_change_ = other.only_root_can_change_;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace vamu
