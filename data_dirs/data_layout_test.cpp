#include "data_dirs/data_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace vamu {
namespace {

struct FileCase {
  DataFileKind kind;
  std::string relative;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.relative; }

class DataFilePathTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(DataFilePathTest, JoinsOntoRootWithOneSeparator) {
  const auto& c = GetParam();
  EXPECT_EQ(data_file_path("/data/root", c.kind), "/data/root/" + c.relative);
  EXPECT_EQ(data_file_path("/data/root/", c.kind), "/data/root/" + c.relative);
  EXPECT_EQ(data_file_path("/", c.kind), "/" + c.relative);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, DataFilePathTest,
    ::testing::Values(FileCase{DataFileKind::SettingsFile, "config/vamu_settings.json"},
                      FileCase{DataFileKind::SafeModeMarkerFile, "config/safe_mode.json"},
                      FileCase{DataFileKind::DatabaseFile, "database/vamu_data_v1.db"},
                      FileCase{DataFileKind::RuntimeVenv, "runtime/venv"},
                      FileCase{DataFileKind::RuntimeConnectors, "runtime/connectors"},
                      FileCase{DataFileKind::RuntimeConnectorSdk, "runtime/connector-sdk"},
                      FileCase{DataFileKind::RuntimeDeno, "runtime/deno"},
                      FileCase{DataFileKind::DenoImportMap, "runtime/deno/import_map.json"},
                      FileCase{DataFileKind::CudaLibs, "third_party_libs/cuda"},
                      FileCase{DataFileKind::OpenvinoLibs, "third_party_libs/openvino"},
                      FileCase{DataFileKind::OpenvinoCache, "third_party_libs/openvino/cache"},
                      FileCase{DataFileKind::DenoConnectors, "connectors/deno"},
                      FileCase{DataFileKind::DenoConnectorsInstalled,
                               "connectors/deno/installed.json"},
                      FileCase{DataFileKind::MonitorLog, "crashes/monitor.log"},
                      FileCase{DataFileKind::OfflineImport, "downloads/offline-import"}));

struct DirCase {
  DataDirKind kind;
  std::string name;
};

void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class DataDirPathTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDirPathTest, JoinsOntoRootWithOneSeparator) {
  const auto& c = GetParam();
  EXPECT_EQ(data_dir_path("/data/root", c.kind), "/data/root/" + c.name);
  EXPECT_EQ(data_dir_path("/data/root/", c.kind), "/data/root/" + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, DataDirPathTest,
    ::testing::Values(
        DirCase{DataDirKind::Config, "config"}, DirCase{DataDirKind::Database, "database"},
        DirCase{DataDirKind::Models, "models"}, DirCase{DataDirKind::Runtime, "runtime"},
        DirCase{DataDirKind::ThirdPartyLibs, "third_party_libs"}, DirCase{DataDirKind::Ep, "ep"},
        // The one entry that is a file, not a directory.
        DirCase{DataDirKind::CudaRuntimeDisabled, "cuda_runtime_disabled.json"},
        DirCase{DataDirKind::Connectors, "connectors"}, DirCase{DataDirKind::Crashes, "crashes"},
        DirCase{DataDirKind::Downloads, "downloads"}));

}  // namespace
}  // namespace vamu
