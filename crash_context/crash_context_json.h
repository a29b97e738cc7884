// The JSON text of a crash-context record and its reader, and the JSON names of the two
// enumerations. The text is the only form the record is ever stored in.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "crash_context/crash_context.h"

namespace vamu {

// "crash", "panic", "shutdown_timeout".
std::string_view crash_mode_json_name(CrashMode mode);
// "collecting", "ready", "failed".
std::string_view crash_state_json_name(CrashState state);

// The pretty-printed text: one member a line, two spaces a level, absent message, location,
// backtrace, event_id and dump_path as null, the other absent optionals left out, no line
// feed after the final "}". Cannot fail.
std::string serialize_crash_context(const CrashContext& context);

// Reads one record (object or array form) from the whole input; only whitespace may follow.
// The array form holds the first 19 fields only: since_boot_ns is read from the object form.
// On failure the error's one message is the reader's text with " at line L column C".
Result<CrashContext> parse_crash_context(std::string_view bytes);

}  // namespace vamu
