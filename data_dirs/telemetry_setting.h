// The one setting of the application the reporter obeys: whether reports may be sent,
// read from the application's settings file anew on every call.
#pragma once

#include <optional>
#include <string>

namespace vamu {

// `general.telemetry_enabled` of the settings file at `path`: nothing when the file cannot
// be read as UTF-8 or is not one JSON value (at most 127 levels deep); true when the value
// is not there or is no JSON boolean; otherwise the boolean.
std::optional<bool> read_telemetry_setting_file(const std::string& path);

// The same for the settings file of this process's data root; nothing without a data root
// (whose resolution may print its fallback line).
std::optional<bool> read_telemetry_setting();

}  // namespace vamu
