// Exclusive temporary files and atomic replacement inside an opened directory. A name found
// in the directory is never opened: every temporary file is new, under a random name, so an
// entry planted there beforehand (a file someone else holds open, a link, a FIFO) is skipped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "base/unique_fd.h"

namespace vamu {

// Draws the random part of a temporary name: 6 characters from A-Z, a-z and 0-9.
std::string random_temp_suffix();

struct TempFile {
  UniqueFd fd;       // open for writing
  std::string name;  // inside the directory
};

using SuffixSource = std::function<std::string()>;

// Creates a new regular file `prefix` + a suffix in `dir_fd` (O_CREAT|O_EXCL|O_NOFOLLOW,
// close-on-exec, `mode` less the umask); a name that exists already is drawn again, up to 100
// times. Returns the system error number of a failure (EEXIST when every name was taken).
tl::expected<TempFile, int> create_temp_file_at(int dir_fd, std::string_view prefix, mode_t mode,
                                                const SuffixSource& suffixes = random_temp_suffix);

// Writes `data` into a new temporary file `prefix` + suffix in `dir_fd` and renames it over
// `name`, so a reader sees the old or the new content, never a part. No fsync. With `hold`,
// that many bytes beyond the data are allocated to the file as well (its size stays the
// data's), so a later rewrite of it in place up to that length needs no more room; a file
// system without that operation holds nothing. On a failure (ENOSPC when the room cannot be
// held) the temporary file is removed and `name` is unchanged; returns the system error number.
tl::expected<void, int> replace_file_at(int dir_fd, const std::string& name,
                                        std::string_view prefix, std::string_view data, mode_t mode,
                                        std::size_t hold = 0);

}  // namespace vamu
