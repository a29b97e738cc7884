// The start-up sweep of the crashes directory: empty dump files left by monitors that
// died while dumping are deleted once they are old enough; nothing else is touched.
#pragma once

#include <chrono>
#include <filesystem>

namespace vamu {

// Seconds after its last modification from which an empty dump file counts as stale.
inline constexpr std::chrono::seconds kStaleDumpAge{900};

// Deletes every empty dump file (see is_dump_file_name) directly in `dir` whose last
// modification lies at least kStaleDumpAge before `now`. Symbolic links are not followed;
// entries modified after `now`, non-empty dumps and sub-directories stay. Every failure
// (listing, reading an entry, removing it) is skipped silently.
void sweep_stale_dumps(const std::filesystem::path& dir, std::chrono::system_clock::time_point now =
                                                             std::chrono::system_clock::now());

}  // namespace vamu
