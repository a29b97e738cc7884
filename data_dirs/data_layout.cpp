// The layout tables. Names are fixed text; nothing is built at run time.
#include "data_dirs/data_layout.h"

#include "data_dirs/path_join.h"

namespace vamu {

// Maps each kind to a string literal, so the returned view has static storage and may be kept for
// as long as the caller likes. A new enumerator needs its own case here, and a row in the test
// table to be covered.
std::string_view data_file_relative_path(DataFileKind kind) {
  switch (kind) {
    case DataFileKind::SettingsFile:
      return "config/vamu_settings.json";
    case DataFileKind::SafeModeMarkerFile:
      return "config/safe_mode.json";
    case DataFileKind::DatabaseFile:
      return "database/vamu_data_v1.db";
    case DataFileKind::RuntimeVenv:
      return "runtime/venv";
    case DataFileKind::RuntimeConnectors:
      return "runtime/connectors";
    case DataFileKind::RuntimeConnectorSdk:
      return "runtime/connector-sdk";
    case DataFileKind::RuntimeDeno:
      return "runtime/deno";
    case DataFileKind::DenoImportMap:
      return "runtime/deno/import_map.json";
    case DataFileKind::CudaLibs:
      return "third_party_libs/cuda";
    case DataFileKind::OpenvinoLibs:
      return "third_party_libs/openvino";
    case DataFileKind::OpenvinoCache:
      return "third_party_libs/openvino/cache";
    case DataFileKind::DenoConnectors:
      return "connectors/deno";
    case DataFileKind::DenoConnectorsInstalled:
      return "connectors/deno/installed.json";
    case DataFileKind::MonitorLog:
      return "crashes/monitor.log";
    case DataFileKind::OfflineImport:
      return "downloads/offline-import";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; the result
  // is then an empty view.
  return {};
}

// Works like data_file_relative_path, with single path components instead of nested paths. The
// directory names recur as first components there, so renaming "crashes" here alone would separate
// the directory from its monitor.log.
std::string_view data_dir_name(DataDirKind kind) {
  switch (kind) {
    case DataDirKind::Config:
      return "config";
    case DataDirKind::Database:
      return "database";
    case DataDirKind::Models:
      return "models";
    case DataDirKind::Runtime:
      return "runtime";
    case DataDirKind::ThirdPartyLibs:
      return "third_party_libs";
    case DataDirKind::Ep:
      return "ep";
    case DataDirKind::CudaRuntimeDisabled:
      return "cuda_runtime_disabled.json";
    case DataDirKind::Connectors:
      return "connectors";
    case DataDirKind::Crashes:
      return "crashes";
    case DataDirKind::Downloads:
      return "downloads";
  }
  return {};
}

// With MonitorLog, both "/data/root" and "/data/root/" give "/data/root/crashes/monitor.log".
std::string data_file_path(std::string_view root, DataFileKind kind) {
  return join_path(root, data_file_relative_path(kind));
}

// For CudaRuntimeDisabled the result names a file, so callers must not treat every result as a
// directory.
std::string data_dir_path(std::string_view root, DataDirKind kind) {
  return join_path(root, data_dir_name(kind));
}

}  // namespace vamu
