// Test support: whole-file reads and writes and directory listings for checking what code
// under test left on disk. A failure here is a broken fixture, so it aborts the test program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vamu::testing {

// Writes `content` to `path`, creating missing parent directories; aborts on failure.
void write_file(const std::string& path, std::string_view content);
// The file's whole content; aborts on failure.
std::string read_file(const std::string& path);
// Whether anything (a dangling symbolic link included) is at `path`.
bool path_exists(const std::string& path);
// The names in a directory, without "." and "..", sorted; aborts on failure.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace vamu::testing
