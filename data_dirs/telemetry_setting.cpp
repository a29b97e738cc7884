// The settings file belongs to the application: only general.telemetry_enabled is looked
// at, and anything unexpected inside a readable file counts as enabled.
#include "data_dirs/telemetry_setting.h"

#include "data_dirs/data_layout.h"
#include "data_dirs/data_root.h"
#include "data_dirs/read_utf8_file.h"
#include "json/reader.h"

namespace vamu {

std::optional<bool> read_telemetry_setting_file(const std::string& path) {
  const auto text = read_utf8_file(path);
  if (!text) return std::nullopt;
  const auto value = json::parse_value(*text, json::kDefaultMaxDepth);
  if (!value) return std::nullopt;
  const json::Value* general = value->find("general");
  if (general == nullptr) return true;
  const json::Value* enabled = general->find("telemetry_enabled");
  if (enabled == nullptr || enabled->as_bool() == nullptr) return true;
  return *enabled->as_bool();
}

std::optional<bool> read_telemetry_setting() {
  const auto root = app_data_root();
  if (!root) return std::nullopt;
  return read_telemetry_setting_file(data_file_path(*root, DataFileKind::SettingsFile));
}

}  // namespace vamu
