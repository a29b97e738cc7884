// The event of a report without a dump, sent alone in an envelope to the "envelope"
// endpoint: marked "native", with the no-dump report type (and level and fingerprint for a
// panic).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "crash_context/crash_context.h"
#include "vamu-reporter/src/upload/cpu_context.h"

namespace vamu {

inline constexpr std::chrono::milliseconds kFallbackEventTimeout{10'000};

// The event JSON of `context` with the no-dump changes. Cannot fail.
std::string build_fallback_event_json(const CrashContext& context, std::string_view event_id,
                                      const CpuContext& cpu);

// Header line, item header line and `event_json`; no line feed after the event.
std::string build_envelope(std::string_view event_id, std::string_view sent_at,
                           std::string_view event_json);

// Sends the dump-less event of `context`, blocking up to 10 s. Returns its event id, or
// fails with the endpoint's texts, "builder error", "error sending request for url (URL)"
// or "fallback event upload failed with status <code reason>".
Result<std::string> upload_fallback_event(const CrashContext& context);

}  // namespace vamu
