// The fixed layout below the data root, shared with the application: every place is
// asked for by its kind, never spelled out by a caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vamu {

// Fixed paths below the root.
enum class DataFileKind : std::uint8_t {
  SettingsFile = 0,              // config/vamu_settings.json
  SafeModeMarkerFile = 1,        // config/safe_mode.json
  DatabaseFile = 2,              // database/vamu_data_v1.db
  RuntimeVenv = 3,               // runtime/venv
  RuntimeConnectors = 4,         // runtime/connectors
  RuntimeConnectorSdk = 5,       // runtime/connector-sdk
  RuntimeDeno = 6,               // runtime/deno
  DenoImportMap = 7,             // runtime/deno/import_map.json
  CudaLibs = 8,                  // third_party_libs/cuda
  OpenvinoLibs = 9,              // third_party_libs/openvino
  OpenvinoCache = 10,            // third_party_libs/openvino/cache
  DenoConnectors = 11,           // connectors/deno
  DenoConnectorsInstalled = 12,  // connectors/deno/installed.json
  MonitorLog = 13,               // crashes/monitor.log
  OfflineImport = 14,            // downloads/offline-import
};

// Top-level entries of the root; all directories except CudaRuntimeDisabled, a file.
enum class DataDirKind : std::uint8_t {
  Config = 0,
  Database = 1,
  Models = 2,
  Runtime = 3,
  ThirdPartyLibs = 4,
  Ep = 5,
  CudaRuntimeDisabled = 6,  // cuda_runtime_disabled.json
  Connectors = 7,
  Crashes = 8,
  Downloads = 9,
};

// The path of `kind` relative to the root, e.g. "crashes/monitor.log".
std::string_view data_file_relative_path(DataFileKind kind);
// The entry's name below the root, e.g. "crashes".
std::string_view data_dir_name(DataDirKind kind);

// The root joined with the kind's relative path (no doubled "/"). Touches no file.
std::string data_file_path(std::string_view root, DataFileKind kind);
std::string data_dir_path(std::string_view root, DataDirKind kind);

}  // namespace vamu
