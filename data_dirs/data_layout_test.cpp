/*
 * Checks that each layout kind turns into the expected path below a root, whether or not the root
 * ends in a slash. Two parameterized suites do the same job for the nested paths and for the
 * top-level entries, each fed by a table pairing a kind with its literal text. The expected texts
 * are written out again instead of being taken from the layout functions, so a changed name fails
 * here. Only strings are compared; no file or directory is needed.
 */
#include "data_dirs/data_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/case_name.h"

namespace vamu {
namespace {

// The relative path is a std::string so that the tests can append it to a literal root with "+".
struct FileCase {
  const char* label;
  DataFileKind kind;
  std::string relative;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FileCase; failures then show the path instead of raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.relative; }

class DataFilePathTest : public ::testing::TestWithParam<FileCase> {};

// Three root shapes matter: no trailing slash, one trailing slash, and the bare "/", which is
// itself the separator. For MonitorLog the last must give "/crashes/monitor.log", not
// "//crashes/monitor.log".
TEST_P(DataFilePathTest, JoinsOntoRootWithOneSeparator) {
  const auto& c = GetParam();
  EXPECT_EQ(data_file_path("/data/root", c.kind), "/data/root/" + c.relative);
  EXPECT_EQ(data_file_path("/data/root/", c.kind), "/data/root/" + c.relative);
  EXPECT_EQ(data_file_path("/", c.kind), "/" + c.relative);
}

// The rows are listed by hand, so a new DataFileKind goes untested until a row is added.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, DataFilePathTest,
    ::testing::Values(
        FileCase{"SettingsFile", DataFileKind::SettingsFile, "config/vamu_settings.json"},
        FileCase{"SafeModeMarkerFile", DataFileKind::SafeModeMarkerFile, "config/safe_mode.json"},
        FileCase{"DatabaseFile", DataFileKind::DatabaseFile, "database/vamu_data_v1.db"},
        FileCase{"RuntimeVenv", DataFileKind::RuntimeVenv, "runtime/venv"},
        FileCase{"RuntimeConnectors", DataFileKind::RuntimeConnectors, "runtime/connectors"},
        FileCase{"RuntimeConnectorSdk", DataFileKind::RuntimeConnectorSdk, "runtime/connector-sdk"},
        FileCase{"RuntimeDeno", DataFileKind::RuntimeDeno, "runtime/deno"},
        FileCase{"DenoImportMap", DataFileKind::DenoImportMap, "runtime/deno/import_map.json"},
        FileCase{"CudaLibs", DataFileKind::CudaLibs, "third_party_libs/cuda"},
        FileCase{"OpenvinoLibs", DataFileKind::OpenvinoLibs, "third_party_libs/openvino"},
        FileCase{"OpenvinoCache", DataFileKind::OpenvinoCache, "third_party_libs/openvino/cache"},
        FileCase{"DenoConnectors", DataFileKind::DenoConnectors, "connectors/deno"},
        FileCase{"DenoConnectorsInstalled", DataFileKind::DenoConnectorsInstalled,
                 "connectors/deno/installed.json"},
        FileCase{"MonitorLog", DataFileKind::MonitorLog, "crashes/monitor.log"},
        FileCase{"OfflineImport", DataFileKind::OfflineImport, "downloads/offline-import"}),
    vamu::testing::RowName());

struct DirCase {
  const char* label;
  DataDirKind kind;
  std::string name;
};

void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class DataDirPathTest : public ::testing::TestWithParam<DirCase> {};

// Covers the first two root shapes; the bare "/" is exercised by the file suite above.
TEST_P(DataDirPathTest, JoinsOntoRootWithOneSeparator) {
  const auto& c = GetParam();
  EXPECT_EQ(data_dir_path("/data/root", c.kind), "/data/root/" + c.name);
  EXPECT_EQ(data_dir_path("/data/root/", c.kind), "/data/root/" + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, DataDirPathTest,
    ::testing::Values(DirCase{"Config", DataDirKind::Config, "config"},
                      DirCase{"Database", DataDirKind::Database, "database"},
                      DirCase{"Models", DataDirKind::Models, "models"},
                      DirCase{"Runtime", DataDirKind::Runtime, "runtime"},
                      DirCase{"ThirdPartyLibs", DataDirKind::ThirdPartyLibs, "third_party_libs"},
                      DirCase{"Ep", DataDirKind::Ep, "ep"},
                      // The one entry that is a file, not a directory.
                      DirCase{"CudaRuntimeDisabled", DataDirKind::CudaRuntimeDisabled,
                              "cuda_runtime_disabled.json"},
                      DirCase{"Connectors", DataDirKind::Connectors, "connectors"},
                      DirCase{"Crashes", DataDirKind::Crashes, "crashes"},
                      DirCase{"Downloads", DataDirKind::Downloads, "downloads"}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
