// The event as a JSON value, before it is written: shared by the minidump upload's event
// and the envelope's event, which changes a few members of it.
#pragma once

#include <string_view>

#include "crash_context/crash_context.h"
#include "json/value.h"
#include "vamu-reporter/src/upload/cpu_context.h"

namespace vamu {

// The event object of `context` (members in any order; the writer sorts them).
json::Value build_event_value(const CrashContext& context, std::string_view event_id,
                              const CpuContext& cpu);

}  // namespace vamu
