// Rewriting a file's content where it stands, for when the file system has no room for a
// replacement beside it. Only a file that nobody else can have opened for writing is written
// through, so nothing planted at the name (a link, another user's file, a second name of one
// of ours) receives the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vamu {

// Writes `data` over the content of the existing file `name` in `dir_fd` and cuts it to
// `data`'s length. The file, opened without following a link, creating or blocking, must be a
// regular file of the effective user with one name, and either the directory lets nobody else
// in or the file lets nobody else write (EPERM otherwise; EMLINK for a second name). Its blocks
// are reserved first, so a lack of space usually fails before a byte changes; a write that
// fails part-way puts the old content (at most `max_old_bytes`, else EFBIG) back. A reader
// in between may see a mix of the two. Returns the system error number of a failure.
tl::expected<void, int> overwrite_file_at(int dir_fd, const std::string& name,
                                          std::string_view data, std::size_t max_old_bytes);

}  // namespace vamu
