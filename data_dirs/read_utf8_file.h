// Reading one of the application's small files (data_dirs.json, the settings file) as UTF-8
// text, keeping the error number so callers can tell a missing file (often expected) from any
// other failure.
#pragma once

#include <cstddef>
#include <string>

#include "base/file_io.h"

namespace vamu {

// The most these files may hold; a longer one is unusable.
inline constexpr std::size_t kMaxSmallFileBytes = 1 << 20;

// The file's whole content. Opens without blocking and reads only a regular file, at most
// kMaxSmallFileBytes. Fails with the system error (a directory gives EISDIR, a longer file
// EFBIG), kNotRegularFileText (errnum 0) for a FIFO, device or socket, or errnum 0 and
// "stream did not contain valid UTF-8".
FileResult<std::string> read_utf8_file(const std::string& path);

}  // namespace vamu
