// The marker goes through the atomic replacement, so the application never reads half a
// marker, and an old marker stays whole when anything fails.
#include "data_dirs/safe_mode_marker.h"

#include "base/utf8.h"
#include "data_dirs/atomic_file.h"
#include "data_dirs/data_layout.h"
#include "json/value.h"
#include "json/writer.h"

namespace vamu {
namespace {

constexpr std::string_view kWriteFailed = "failed to write the safe-mode marker";
constexpr std::string_view kSerializeFailed = "failed to serialize the safe-mode marker";

// Whatever is not ReporterManual is written as "unknown", so a new enumerator needs its own branch
// here to get its own text.
std::string_view source_text(SafeModeSource source) {
  return source == SafeModeSource::ReporterManual ? "reporter_manual" : "unknown";
}

}  // namespace

Result<std::string> serialize_safe_mode_marker(const SafeModeMarker& marker) {
  // A JSON text is UTF-8; bytes that are not would make the application's reader refuse
  // the whole marker.
  bool valid = utf8::is_valid(marker.requested_at);
  if (marker.environment) {
    // A missing os_version is checked as an empty text, which is valid, so its absence never fails
    // the marker.
    valid = valid && utf8::is_valid(marker.environment->app_version) &&
            utf8::is_valid(marker.environment->ort_version) &&
            utf8::is_valid(marker.environment->os_version.value_or(""));
  }
  if (!valid) return fail("a text of the marker is not valid UTF-8");
  // Stays a JSON null unless the marker has an environment; the key is written either way, as
  // "environment": null.
  json::Value environment;
  if (marker.environment) {
    const auto& env = *marker.environment;
    environment =
        json::Object{{"app_version", env.app_version},
                     {"ort_version", env.ort_version},
                     {"os_version", env.os_version ? json::Value(*env.os_version) : json::Value()}};
  }
  // The keys come out in the order given here, and the tests compare the text byte for byte.
  const json::Value record = json::Object{{"version", marker.version},
                                          {"source", source_text(marker.source)},
                                          {"requested_at", marker.requested_at},
                                          {"environment", std::move(environment)}};
  return json::write_pretty(record);
}

std::string safe_mode_marker_path(std::string_view data_root) {
  return data_file_path(data_root, DataFileKind::SafeModeMarkerFile);
}

Status write_safe_mode_marker(const std::string& path, const SafeModeMarker& marker) {
  // The replacement is begun before the text is made, so when both would fail the caller sees the
  // write error, not the serialize error.
  auto file = AtomicFileReplacement::begin(path);
  if (!file) return fail(std::move(file.error()).context(std::string(kWriteFailed)));
  auto text = serialize_safe_mode_marker(marker);
  // Returning here drops `file` without a commit, which leaves the old marker in place.
  if (!text) return fail(std::move(text).error().context(std::string(kSerializeFailed)));
  if (auto w = file->write(*text); !w) {
    return fail(std::move(w.error()).context(std::string(kWriteFailed)));
  }
  // The new text takes the marker's place at this step; until then `path` still shows the old
  // marker or none.
  if (auto c = file->commit(); !c) {
    return fail(std::move(c.error()).context(std::string(kWriteFailed)));
  }
  return {};
}

}  // namespace vamu
