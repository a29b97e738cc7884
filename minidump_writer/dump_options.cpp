/*
 * Turns a step's text name into its DumpStep by searching a fixed table.
 */
#include "minidump_writer/dump_options.h"

#include <utility>

namespace vamu {

std::optional<DumpStep> dump_step_named(std::string_view name) {
  static constexpr std::pair<std::string_view, DumpStep> kNames[] = {
      {"started", DumpStep::Started},
      {"crashing-thread-held", DumpStep::CrashingThreadHeld},
      {"threads-listed", DumpStep::ThreadsListed},
      {"threads-held", DumpStep::ThreadsHeld},
      {"crashing-thread-read", DumpStep::CrashingThreadRead},
      {"threads-read", DumpStep::ThreadsRead},
  };
  for (const auto& [text, step] : kNames) {
    // The match is exact and case-sensitive, so an empty name or a prefix such as "threads" finds
    // nothing.
    if (text == name) return step;
  }
  return std::nullopt;
}

}  // namespace vamu
