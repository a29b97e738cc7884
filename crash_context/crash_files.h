// Crash-context files: where they live under the temporary directory, how they are replaced
// atomically and how they are read back. The directory is private to its user: it is opened
// without following symbolic links, checked to belong to the current user, and every file is
// created and renamed relative to the open directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "crash_context/crash_context.h"

namespace vamu {

// The temporary directory: TMPDIR when set (unchanged, even empty), else "/tmp".
std::filesystem::path temp_dir();

// "crash", "panic", "shutdown-timeout" (a hyphen, unlike the JSON value).
std::string_view crash_mode_file_name(CrashMode mode);

// The target with the extension of its last component replaced by "json.tmp" (added when it
// has none): crash-4242.json gives crash-4242.json.tmp.
std::filesystem::path replacement_path(const std::filesystem::path& target);

// Creates (mode 0700, with missing parents) and checks the crash-context directory
// `vamu-crash-reporter` under temp_dir(), or `vamu-crash-reporter-<uid>` beside it when that
// one belongs to another user, then writes the context into "<mode>-<our pid>.json" there.
// Returns the file's path, or the operating system's error (or the ownership error).
Result<std::filesystem::path> write_temp_crash_context(const CrashContext& context);

// Writes the context's text to `target` through the replacement file and a rename, so a reader
// sees the old or the new text, never a part. The target's directory must belong to the
// current user and not be a symbolic link. Returns the operating system's error on failure;
// the target is then unchanged.
Status write_crash_context(const CrashContext& context, const std::filesystem::path& target);

// Reads and parses the whole file. Returns the operating system's error text or the
// reader's error text, nothing added.
Result<CrashContext> read_crash_context(const std::filesystem::path& path);

}  // namespace vamu
