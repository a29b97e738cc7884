// Creating the file a minidump is written into: always a new file, so that a second dump
// in the same second (another monitor) never truncates or shares the first one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "crash_server/crash_server_handler.h"

namespace vamu {

// How many names one stem may take ("STEM.dmp", "STEM-2.dmp", ...) before giving up.
inline constexpr std::uint32_t kMaxDumpNameAttempts = 1000;

// Creates and opens for writing a new, empty file in `dir` named by `stem` (see dump_file_name),
// taking the next free name when one exists; the file is private to the user (0600) and
// close-on-exec. Fails with the error text "failed to create dump file at " + path + ": " + the
// system error of the name that failed (the last one tried when every name was taken).
Result<DumpFile> create_dump_file(const std::filesystem::path& dir, std::string_view stem);

}  // namespace vamu
