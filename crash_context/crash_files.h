// Crash-context files: where they live under the temporary directory, how they are replaced
// atomically and how they are read back. The directory is private to its user: it is opened
// without following symbolic links, checked to belong to the current user, and every file is
// created and renamed relative to the open directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "crash_context/crash_context.h"

namespace vamu {

// The temporary directory: TMPDIR when set and not empty (unchanged), else "/tmp".
std::filesystem::path temp_dir();

// "crash", "panic", "shutdown-timeout" (a hyphen, unlike the JSON value).
std::string_view crash_mode_file_name(CrashMode mode);

// The target with the extension of its last component replaced by "json.tmp" (added when it
// has none): crash-4242.json gives crash-4242.json.tmp.
std::filesystem::path replacement_path(const std::filesystem::path& target);

// The room a collecting context holds on disk beyond its text for what its outcome adds: a
// dump path, a failure reason, an event id, a later time stamp. Its final version then fits
// where the collecting one stands even when the file system has filled up meanwhile.
inline constexpr std::size_t kOutcomeRoom = 8192;

// Writes the context into "<mode>-<our pid>.json" in the first directory that takes it:
// `vamu-crash-reporter` under temp_dir() (created with missing parents, mode 0700, checked to
// be ours and set back to 0700), then `vamu-crash-reporter-<uid>` beside it, then a fresh
// `vamu-crash-reporter-<uid>-XXXXXX` made with mkdtemp there, then one in $XDG_RUNTIME_DIR (a
// fresh directory that could not take the file is removed again).
// The file is created exclusively under a random name and renamed into place; a collecting
// context holds kOutcomeRoom more bytes (its size is still its text's) where the file system
// has room for them, else it is written without. Returns the
// file's path and, in `passed_over`, one "<directory>: <why>" note per directory that could not
// take it; fails with those notes joined by "; " when none could.
Result<std::filesystem::path> write_temp_crash_context(
    const CrashContext& context, std::vector<std::string>* passed_over = nullptr);

// Writes the context's text to `target` through a new temporary file (the replacement path
// followed by "." and random characters, created exclusively) and a rename, so a reader sees
// the old or the new text, never a part. The target's directory must belong to the
// current user and not be a symbolic link. When the file system has no room for that second
// copy (ENOSPC, EDQUOT), the target's content is written over in place instead (see
// overwrite_file_at; a reader may then see a part, which does not parse). Returns the
// operating system's error on failure; the target then holds its earlier content.
Status write_crash_context(const CrashContext& context, const std::filesystem::path& target);

// The largest crash-context file read; a real one is some KiB, a panic's backtrace at most
// some hundreds.
inline constexpr std::size_t kMaxCrashContextBytes = 16u << 20;

// Reads and parses the whole file, trusting it only when it is held privately (see
// read_private_file: a regular file of ours in a directory of ours that nobody else may write;
// opened without blocking or following a link). Returns the operating system's error text,
// the refusal ("... belongs to another user", "... is writable by other users", "not a
// regular file", "File too large (os error 27)" past kMaxCrashContextBytes) or the JSON
// reader's error text, nothing added.
Result<CrashContext> read_crash_context(const std::filesystem::path& path);

}  // namespace vamu
