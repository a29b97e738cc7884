// Creating a directory with every missing parent, as the monitor does for the crashes
// directory before it sweeps it and before each dump file.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace vamu {

// Creates `dir` and its missing parents with mode 0777 less the umask; a directory that
// already exists is no error. Fails with the system error of the mkdir that failed, e.g.
// "File exists (os error 17)" when a file that is no directory is in the way.
Status create_dir_all(const std::filesystem::path& dir);

}  // namespace vamu
