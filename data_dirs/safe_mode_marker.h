// The safe-mode marker: a small JSON file in the data root that tells the application to
// start in safe mode. The reporter writes it (atomically) and never reads or removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vamu {

// Who asked for safe mode. JSON: "reporter_manual", "unknown".
enum class SafeModeSource : std::uint8_t { ReporterManual = 0, Unknown = 1 };

// The environment safe mode was asked in; filled by the application's own writer only.
struct MarkerEnvironment {
  std::string app_version;
  std::string ort_version;
  std::optional<std::string> os_version;
  bool operator==(const MarkerEnvironment&) const = default;
};

struct SafeModeMarker {
  std::uint32_t version = 1;
  SafeModeSource source = SafeModeSource::ReporterManual;
  std::string requested_at;  // RFC 3339 UTC
  std::optional<MarkerEnvironment> environment;
  bool operator==(const SafeModeMarker&) const = default;
};

// The marker's pretty JSON text (two-space indentation, no final line feed). Fails only
// when a text is not valid UTF-8.
Result<std::string> serialize_safe_mode_marker(const SafeModeMarker& marker);

// The root's config/safe_mode.json.
std::string safe_mode_marker_path(std::string_view data_root);

// Replaces the marker at `path` atomically (parent directories are created). Fails with
// "failed to serialize the safe-mode marker" or "failed to write the safe-mode marker",
// each with its cause; an old marker is then left as it was.
Status write_safe_mode_marker(const std::string& path, const SafeModeMarker& marker);

}  // namespace vamu
