// Reading a whole file as UTF-8 text, keeping the error number so callers can tell a
// missing file (often expected) from any other failure.
#pragma once

#include <string>
#include <tl/expected.hpp>

namespace vamu {

struct FileReadError {
  int errnum = 0;    // the system error number; 0 when the bytes are not UTF-8
  std::string text;  // "<system message> (os error N)" or "stream did not contain valid UTF-8"
  bool operator==(const FileReadError&) const = default;
};

// The file's whole content; fails when it cannot be opened or read (a directory included)
// or when its bytes are not valid UTF-8.
tl::expected<std::string, FileReadError> read_utf8_file(const std::string& path);

}  // namespace vamu
