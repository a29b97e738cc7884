// Reading a file that another process of the same user left for us, trusting it only when
// nobody else can have put it there: a regular file of the effective user, in a directory of
// the effective user that neither its group nor others may write.
#pragma once

#include <string>
#include <string_view>

#include "base/file_io.h"

namespace vamu {

// The text of a file or directory owned by another user: "<path> belongs to another user".
std::string foreign_owner_text(std::string_view path);
// The text of a directory that its group or others may write: "<path> is writable by other
// users".
std::string shared_dir_text(std::string_view path);

// Reads `path` within `limits` after these checks, each on an open descriptor: the parent
// directory (links followed) belongs to the effective user and has no group or other write
// bit; the file, opened relative to it without following a link in its last component and
// without blocking, is a regular file of the effective user. Fails with the system error
// (ELOOP for a link, EISDIR for a directory, ENOENT for a missing file even in a directory
// that fails its checks), kNotRegularFileText, foreign_owner_text or shared_dir_text (errnum 0
// for these).
FileResult<std::string> read_private_file(const std::string& path, ReadLimits limits);

}  // namespace vamu
