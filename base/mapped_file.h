// A whole regular file mapped read-only and private: its pages cost resident memory only
// once something reads them, so a large file of which little is read stays cheap. A page the
// file lost after it was mapped (cut short in place, or unreadable on its device) reads as
// zeros instead of ending the process with SIGBUS: the bytes are then wrong, as a damaged
// file's are, and a reader that checks what it reads copes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/file_io.h"

namespace vamu {

class MappedFile {
 public:
  // How many files may be mapped at once: the signal handler that stands in for lost pages
  // looks them up in a table of this size.
  static constexpr std::size_t kMaxMappedFiles = 256;

  // Maps the whole file at `path`. The open never blocks and follows links; directories fail
  // with EISDIR, FIFOs, devices and sockets with errnum 0 and kNotRegularFileText, as for
  // read_file; ENOMEM when kMaxMappedFiles are mapped already. An empty file maps to no bytes.
  static FileResult<MappedFile> map(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  // Whether, when it was mapped, the file could be changed by root alone: owned by root and
  // writable by neither its group nor others. A file cut short in place after mapping loses
  // the pages past its new end (they read as zeros); the package manager replaces such files
  // by a rename, which leaves the mapped file whole.
  bool only_root_can_change() const { return only_root_can_change_; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, bool only_root_can_change)
      : data_(data), size_(size), only_root_can_change_(only_root_can_change) {}
  void unmap();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool only_root_can_change_ = false;
};

}  // namespace vamu
