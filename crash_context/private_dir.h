// A directory that only the current user may use, opened so that nothing can change between
// the ownership check and the files created in it.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vamu {

enum class DirCheck : std::uint8_t {
  Ok,
  Foreign,  // the entry (directory or symbolic link) belongs to another user
  Failed,   // any other failure
};

struct OpenedDir {
  DirCheck check = DirCheck::Failed;
  UniqueFd fd;  // open when check is Ok
  Error error;  // set when check is not Ok
};

// Opens `path` as a directory without following a symbolic link in its last component and
// checks through the descriptor that it belongs to the effective user. With `tighten`, group
// and other permission bits of our own directory are removed (mode 0700).
OpenedDir open_own_dir(const std::filesystem::path& path, bool tighten);

// Creates `path` and its missing parents, each with mode 0700. An existing entry is no error
// here (open_own_dir judges it). Returns the operating system's error.
Status create_private_dirs(const std::filesystem::path& path);

}  // namespace vamu
