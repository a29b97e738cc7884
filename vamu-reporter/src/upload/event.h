// The crash-service event of a report: compact JSON with the members of every object in
// ascending byte order of their keys, with the tags, fingerprint, extra data and size
// limits that group panics and shutdown timeouts on the service.
#pragma once

#include <string>
#include <string_view>

#include "crash_context/crash_context.h"
#include "vamu-reporter/src/upload/cpu_context.h"

namespace vamu {

// The event JSON of `context` named `event_id`, with the processor facts of `cpu`.
// Cannot fail.
std::string build_event_json(const CrashContext& context, std::string_view event_id,
                             const CpuContext& cpu);

// A panic location without its ":line:column" (or ":line") suffix of digit runs.
std::string_view strip_line_column(std::string_view location);

// `text` with every maximal run of the ASCII digits 0-9 replaced by one "N".
std::string blank_digit_runs(std::string_view text);

}  // namespace vamu
