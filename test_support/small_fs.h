// Test support: a file system that is really full. A tmpfs of a few pages, mounted in a
// private mount namespace of the calling process (a forked child, see run_in_child), so the
// kernel's own "No space left on device" is what the code under test meets, and the mount
// goes away with the process.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vamu::testing {

// Moves this process into a mount namespace of its own and mounts a tmpfs of `bytes` (whole
// pages; mode 0700, owned by the effective user) on the existing directory `at`. Returns why
// that could not be done (a machine that refuses namespaces or mounts), nothing on success.
std::optional<std::string> mount_small_tmpfs(const std::filesystem::path& at, std::size_t bytes);

}  // namespace vamu::testing
