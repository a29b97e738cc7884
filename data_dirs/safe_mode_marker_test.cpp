/*
 * Checks the safe-mode marker from its exact text to what is left on disk after a write. One table
 * compares serialize_safe_mode_marker byte for byte. A second prepares a data root in some state,
 * writes the marker once and looks at the status, the file's content and mode, and leftovers in
 * the config directory. Two further tests make the write and the serialization fail over an
 * existing marker, which must then be unchanged and alone in its directory. The write tests work
 * inside a TempDir of their own and find the marker through safe_mode_marker_path.
 */
#include "data_dirs/safe_mode_marker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

using testing::list_dir;
using testing::path_exists;
using testing::read_file;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;

// The marker as the reporter fills it: version 1 and no environment, so the time is the one thing
// that varies between the write tests.
SafeModeMarker reporter_marker(std::string time) {
  return SafeModeMarker{1, SafeModeSource::ReporterManual, std::move(time), std::nullopt};
}

struct TextCase {
  const char* name;
  SafeModeMarker marker;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class MarkerTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MarkerTextTest, ExactPrettyText) {
  const auto text = serialize_safe_mode_marker(GetParam().marker);
  ASSERT_TRUE(text.has_value()) << text.error().joined();
  EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, MarkerTextTest,
    ::testing::Values(TextCase{"WhatTheReporterWrites", reporter_marker("2024-05-01T10:00:00.12Z"),
                               "{\n"
                               "  \"version\": 1,\n"
                               "  \"source\": \"reporter_manual\",\n"
                               "  \"requested_at\": \"2024-05-01T10:00:00.12Z\",\n"
                               "  \"environment\": null\n"
                               "}"},
                      TextCase{
                          "NestedEnvironmentAndEscapes",
                          SafeModeMarker{
                              4294967295u, SafeModeSource::Unknown, "q\"b\\n\n\t\x01\x7f",
                              MarkerEnvironment{"1.2.3", "\xE7\x89\x88\xE6\x9C\xAC", std::nullopt}},
                          "{\n"
                          "  \"version\": 4294967295,\n"
                          "  \"source\": \"unknown\",\n"
                          "  \"requested_at\": \"q\\\"b\\\\n\\n\\t\\u0001\x7f\",\n"
                          "  \"environment\": {\n"
                          "    \"app_version\": \"1.2.3\",\n"
                          "    \"ort_version\": \"\xE7\x89\x88\xE6\x9C\xAC\",\n"
                          "    \"os_version\": null\n"
                          "  }\n"
                          "}"},
                      TextCase{"EnvironmentWithOsVersion",
                               SafeModeMarker{1, SafeModeSource::ReporterManual, "",
                                              MarkerEnvironment{"", "1.17", "Debian 12"}},
                               "{\n"
                               "  \"version\": 1,\n"
                               "  \"source\": \"reporter_manual\",\n"
                               "  \"requested_at\": \"\",\n"
                               "  \"environment\": {\n"
                               "    \"app_version\": \"\",\n"
                               "    \"ort_version\": \"1.17\",\n"
                               "    \"os_version\": \"Debian 12\"\n"
                               "  }\n"
                               "}"}),
    vamu::testing::RowName());

// A root with a final slash must give the same path as one without, so that no "//" appears.
TEST(MarkerPathTest, ConfigSafeModeJsonUnderRoot) {
  EXPECT_EQ(safe_mode_marker_path("/data/root"), "/data/root/config/safe_mode.json");
  EXPECT_EQ(safe_mode_marker_path("/data/root/"), "/data/root/config/safe_mode.json");
}

// One write of the marker into a prepared data root: what the caller sees and what the
// directory holds afterwards.
struct WriteCase {
  const char* name;
  std::function<void(const std::string& root)> prepare;
  // The joined error: the context first, then ": " and the system's cause.
  std::optional<std::string> error;  // nullopt: success
  // After the write: the marker's content (nullopt: the marker path is no regular file).
  std::optional<std::string> marker_after;
  mode_t mode_after = 0;  // checked when marker_after is set
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Must match the time that MarkerWriteTest passes to reporter_marker; change both together.
const std::string kNewText =
    "{\n  \"version\": 1,\n  \"source\": \"reporter_manual\",\n  \"requested_at\": "
    "\"2024-05-01T10:00:00Z\",\n  \"environment\": null\n}";

class MarkerWriteTest : public ::testing::TestWithParam<WriteCase> {};

// The row prepares the root, one write follows, and the checks then look at the disk itself, so a
// row can expect an error and still say what must be there.
TEST_P(MarkerWriteTest, ReplacesOrKeepsOldMarker) {
  const auto& c = GetParam();
  TempDir tmp;
  const std::string root = tmp / "root";
  c.prepare(root);
  const std::string marker = safe_mode_marker_path(root);

  // A new marker's mode depends on the umask, and the table expects 0644, which is 0666 without
  // the bits of 022. The umask belongs to the whole process, so it is put back right after the
  // write, before an assertion can leave the test.
  const mode_t old_umask = ::umask(022);
  const auto status = write_safe_mode_marker(marker, reporter_marker("2024-05-01T10:00:00Z"));
  ::umask(old_umask);

  if (c.error) {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().joined(), *c.error);
  } else {
    EXPECT_TRUE(status.has_value()) << status.error().joined();
  }
  if (c.marker_after) {
    // lstat does not follow links, so a symbolic link at the marker's path would fail the
    // regular-file check.
    struct stat st {};
    ASSERT_EQ(::lstat(marker.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    EXPECT_EQ(read_file(marker), *c.marker_after);
  }
  // Never a temporary file left behind.
  struct stat config {};
  // In the rows where config or the root is a plain file there is no directory to list, so the
  // check is skipped there.
  if (::stat((root + "/config").c_str(), &config) == 0 && S_ISDIR(config.st_mode)) {
    for (const auto& name : list_dir(root + "/config")) {
      // rfind with position 0 can match at the start of the name alone, so it gives 0 just for
      // names with this prefix. The marker itself has no leading dot and passes.
      EXPECT_NE(name.rfind(".safe_mode.json.", 0), 0u) << name;
    }
  }
}

// ASSERT_EQ returns from the function it stands in, which is why this returns void; a failure ends
// the helper, not the test that called it.
void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// The first three rows succeed, with and without existing directories. The last three put
// something of the wrong kind in the way, each at another depth: a file as config gives error 17,
// a file as the root gives 20, and a directory at the marker's own path gives 21. The numbers and
// texts are those of Linux.
INSTANTIATE_TEST_SUITE_P(
    Roots, MarkerWriteTest,
    ::testing::Values(
        WriteCase{"NoConfigDirectoryYet", [](const std::string& root) { make_dir(root); },
                  std::nullopt, kNewText, 0644},
        WriteCase{"NoRootYet", [](const std::string&) {}, std::nullopt, kNewText, 0644},
        WriteCase{"OldMarkerKeepsItsMode",
                  [](const std::string& root) {
                    write_file(root + "/config/safe_mode.json", "old marker");
                    // 0600 differs from the 0644 a new file gets, so the row can tell a kept mode
                    // from a fresh one.
                    ASSERT_EQ(::chmod((root + "/config/safe_mode.json").c_str(), 0600), 0);
                  },
                  std::nullopt, kNewText, 0600},
        WriteCase{"ConfigIsAFile",
                  [](const std::string& root) { write_file(root + "/config", "x"); },
                  "failed to write the safe-mode marker: File exists (os error 17)", std::nullopt},
        WriteCase{"RootIsAFile", [](const std::string& root) { write_file(root, "x"); },
                  "failed to write the safe-mode marker: Not a directory (os error 20)",
                  std::nullopt},
        WriteCase{"MarkerPathIsADirectory",
                  [](const std::string& root) {
                    write_file(root + "/config/safe_mode.json/keep", "kept");
                  },
                  "failed to write the safe-mode marker: Is a directory (os error 21)",
                  std::nullopt}),
    vamu::testing::RowName());

// Runs in a child process because the size limit and the signal setting hold for a whole process
// and would disturb other tests. SIGXFSZ is ignored there since by default it ends the process;
// ignored, it lets the write fail with EFBIG, error 27.
TEST(MarkerWriteFailureTest, FailedWriteKeepsOldMarkerAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const std::string marker = safe_mode_marker_path(tmp / "root");
  // Written before the limit exists. Its 40 bytes of 'o' cannot be mistaken for any part of a new
  // marker.
  const std::string old_text(40, 'o');
  write_file(marker, old_text);
  // A file-size limit below the marker's size makes the write itself fail.
  const auto out = run_in_child({}, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t old_soft = limit.rlim_cur;
    // Only the soft limit is lowered: a process may raise that again up to the hard limit without
    // privileges, which the restore below relies on.
    limit.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto status = write_safe_mode_marker(marker, reporter_marker("2024-05-01T10:00:00Z"));
    limit.rlim_cur = old_soft;  // so the answer below can be written
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::printf("%s", status ? "ok" : status.error().joined().c_str());
  });
  EXPECT_EQ(out.out, "failed to write the safe-mode marker: File too large (os error 27)");
  EXPECT_EQ(read_file(marker), old_text);
  // The whole listing is compared, so a temporary file under any name would fail the test.
  EXPECT_EQ(list_dir(tmp / "root/config"), std::vector<std::string>{"safe_mode.json"});
}

// The error names serialization, so the replacement had already begun when the text was refused;
// the test shows that abandoning it at that point leaves the old marker and no second file.
TEST(MarkerWriteFailureTest, UnserializableMarkerKeepsOldMarker) {
  TempDir tmp;
  const std::string marker = safe_mode_marker_path(tmp / "root");
  write_file(marker, "old");
  const auto status = write_safe_mode_marker(marker, reporter_marker("2024\xff"));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().joined(),
            "failed to serialize the safe-mode marker: a text of the marker is not valid UTF-8");
  EXPECT_EQ(read_file(marker), "old");
  EXPECT_EQ(list_dir(tmp / "root/config"), std::vector<std::string>{"safe_mode.json"});
}

}  // namespace
}  // namespace vamu
