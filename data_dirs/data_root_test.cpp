/*
 * Runs the whole data root resolution in child processes and compares both the printed root and
 * the exact bytes on standard error. Each table row describes an environment value, the files to
 * create in a fresh temporary directory, and the expected root and warning. The fixture builds
 * those files, points XDG_DATA_HOME and HOME into the directory, and expands placeholders in the
 * expected texts, since the directory's path is known only at run time. Separate tests at the end
 * cover how the base directory itself is chosen and what happens when it cannot be used.
 */
#include "data_dirs/data_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "data_dirs/app_identifier.h"
#include "data_dirs/platform_base_dir.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu {
namespace {

using testing::EnvSetting;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;

// Must match the text app_data_root() writes before the warning, including the trailing space.
const std::string kPrefix = "vamu-reporter: data directory resolution fell back: ";

// Replaces every "$T" (the test's directory), "$R" (its real path) and "$B" (the base
// directory below XDG_DATA_HOME=$T/xdg) in `text`.
std::string expand(std::string text, const std::string& tmp, const std::string& real) {
  // Built from the unresolved temporary path, because the base directory is not canonicalized,
  // unlike a root taken from the variable.
  const std::string base = tmp + "/xdg/" + std::string(app_identifier());
  // Only the first element spells out its type: the list's element type is deduced from it, and
  // the other two braced pairs convert to it.
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"$B", base}, {"$T", tmp}, {"$R", real}}) {
    // The search resumes behind the inserted value, so a value that contained its own key could
    // not cause an endless loop. With a directory "/tmp/x", "$T/link" becomes "/tmp/x/link" and
    // the search goes on at position 6.
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
      text.replace(pos, key.size(), value);
      pos += value.size();
    }
  }
  return text;
}

// Content has no effect for a Dir or a Fifo. The path is used as it stands, so placeholders work
// in a link's target but not in the path.
struct Entry {
  enum Kind { File, Dir, Link, Fifo } kind;
  std::string path;     // below $T
  std::string content;  // a file's bytes or a link's target ($T expanded)
};

// The env, root and warning texts go through expand(), so they may use the placeholders. An empty
// env string differs from nullopt: the variable is then set, and resolving it fails.
struct RootCase {
  const char* name;
  std::optional<std::string> env;  // VAMU_APP_DATA_DIR, nullopt = unset
  std::vector<Entry> entries;
  std::string root;
  std::string warning;  // "" = no line at all
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.name; }

// Places the pointer file where the child looks for it: XDG_DATA_HOME is $T/xdg, and the base
// directory is the application identifier below that.
Entry data_dirs_json(std::string content) {
  return Entry{Entry::File, "xdg/" + std::string(app_identifier()) + "/data_dirs.json",
               std::move(content)};
}

// `json` followed by spaces up to `size` bytes.
std::string padded(std::string json, std::size_t size) {
  // A size below the text's length would cut the JSON short, so callers must pass at least that
  // length. Trailing spaces are valid JSON whitespace, which leaves the file's size as the only
  // thing under test.
  json.resize(size, ' ');
  return json;
}

// The root and the standard-error output of app_data_root() run in a child process with
// the given environment.
std::pair<std::string, std::string> resolve_in_child(const std::vector<EnvSetting>& env) {
  // A child process keeps the changed environment and the alarm out of the test runner, and lets
  // standard error be captured separately from the root.
  const auto out = run_in_child(env, [] {
    ::alarm(20);  // a resolution that blocks (on a FIFO, say) fails instead of hanging
    const auto root = app_data_root();
    // The "ERROR: " prefix lets one string carry either outcome. The temporary message lives until
    // printf returns, so its c_str() stays valid for the call.
    std::printf("%s", root ? root->c_str() : ("ERROR: " + root.error().joined()).c_str());
  });
  // EXPECT is needed here because ASSERT macros return without a value and work only in void
  // functions.
  EXPECT_EQ(out.exit_status, 0);
  return {out.out, out.err};
}

class DataRootTest : public ::testing::TestWithParam<RootCase> {};

// Builds the entries, runs the child, then checks the root and the warning together, so a correct
// fallback with a missing or surplus message still fails.
TEST_P(DataRootTest, RootAndWarningLine) {
  const auto& c = GetParam();
  TempDir tmp;
  // A root taken from the variable comes back canonical, so rows such as "$R/real" need the real
  // path in case the temporary directory is itself reached through a link.
  char* real_c = ::realpath(tmp.path().c_str(), nullptr);
  ASSERT_NE(real_c, nullptr);
  const std::string real = real_c;
  std::free(real_c);
  // Entries are created in table order, which matters for links: symlink() does not create parent
  // directories, so a row with a nested link must list its directory first, as
  // PointerFileLinksToDevZero does.
  for (const auto& e : c.entries) {
    const std::string path = tmp / e.path;
    switch (e.kind) {
      case Entry::File:
        write_file(path, e.content);
        break;
      case Entry::Dir:
        // The placeholder file is there only to bring its parent directory into being.
        write_file(path + "/.keep", "");
        break;
      case Entry::Link:
        // The target need not exist for symlink() to succeed; only the place of the link itself
        // must be available.
        ASSERT_EQ(::symlink(expand(e.content, tmp.path(), real).c_str(), path.c_str()), 0);
        break;
      case Entry::Fifo:
        // Writing a regular file first creates the parent directories; it is then unlinked because
        // mkfifo() fails on a path that exists.
        write_file(path, "");
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
  }
  // HOME also points into the temporary directory, so the real account's data cannot influence a
  // row.
  std::vector<EnvSetting> env{{"XDG_DATA_HOME", tmp / "xdg"}, {"HOME", tmp / "home"}};
  // The variable is listed even when it is to be unset, so that a value inherited from the
  // developer's shell does not reach the child.
  env.emplace_back("VAMU_APP_DATA_DIR",
                   c.env ? std::optional(expand(*c.env, tmp.path(), real)) : std::nullopt);
  const auto [root, err] = resolve_in_child(env);
  EXPECT_EQ(root, expand(c.root, tmp.path(), real));
  // An empty warning demands an empty standard error. Otherwise the whole output must be the
  // prefix, the expanded text and one newline, so extra lines fail too.
  EXPECT_EQ(err, c.warning.empty() ? "" : kPrefix + expand(c.warning, tmp.path(), real) + "\n");
}

// The wording and number are those of Linux, as are the other "os error" texts in the tables.
const std::string kEnoent = "No such file or directory (os error 2)";
const std::string kCanon = "VAMU_APP_DATA_DIR could not be canonicalized: ";
const std::string kParse = "data_dirs.json could not be parsed: ";
const std::string kRead = "data_dirs.json could not be read: ";
const std::string kInvalid = "data_dirs.json points at an unusable data root: ";

// Rows for the variable. A usable value wins before data_dirs.json is even read, so a broken
// pointer file gives no warning there. A value that is not UTF-8 counts as unset and stays silent,
// while an empty one reaches realpath() and fails with ENOENT. CanonicalPathNotUtf8 needs a link
// because the variable's own text must be valid and only its target invalid. When both sources
// fail, the variable's problem comes first.
INSTANTIATE_TEST_SUITE_P(
    Environment, DataRootTest,
    ::testing::Values(
        RootCase{"NothingSet", std::nullopt, {}, "$B/data", ""},
        RootCase{
            "VariableThroughLinkSkipsBrokenPointerFile",
            "$T/link",
            {{Entry::Dir, "real", ""}, {Entry::Link, "link", "$T/real"}, data_dirs_json("{broken")},
            "$R/real",
            ""},
        RootCase{
            "VariableComesBeforeAValidPointerFile",
            "$T/real",
            {{Entry::Dir, "real", ""}, data_dirs_json(R"({"vamu_app_data_dir": "/srv/other"})")},
            "$R/real",
            ""},
        RootCase{"VariableNamesMissingPath", "$T/missing", {}, "$B/data", kCanon + kEnoent},
        RootCase{"VariableEmpty", "", {}, "$B/data", kCanon + kEnoent},
        RootCase{"VariableNotUtf8IsIgnored", "/tmp/\xff", {}, "$B/data", ""},
        RootCase{"VariableThroughRegularFile",
                 "$T/file/x",
                 {{Entry::File, "file", "x"}},
                 "$B/data",
                 kCanon + "Not a directory (os error 20)"},
        RootCase{"CanonicalPathNotUtf8",
                 "$T/link",
                 {{Entry::Dir, "d\xff", ""}, {Entry::Link, "link", "$T/d\xff"}},
                 "$B/data",
                 "VAMU_APP_DATA_DIR is not valid UTF-8 after canonicalization"},
        RootCase{"VariableProblemReportedWhenPointerFileGivesRoot",
                 "$T/missing",
                 {data_dirs_json(R"({"vamu_app_data_dir": "/srv/x"})")},
                 "/srv/x",
                 kCanon + kEnoent},
        RootCase{"BothProblemsJoined",
                 "$T/missing",
                 {data_dirs_json(R"({"vamu_app_data_dir": "rel"})")},
                 "$B/data",
                 kCanon + kEnoent + "; " + kInvalid + "data root is not an absolute path: rel"}),
    vamu::testing::RowName());

// Rows for the pointer file's content and file type, with the variable unset. Validation looks at
// the text only: "/srv/vamu/" is accepted without existing and keeps its trailing slash, while a
// ".." component is refused and "a..b" is not. The size limit is inclusive: 1 << 20, or 1048576
// bytes, is read and one byte more is refused. The FIFO and /dev/zero rows guard against reads
// that would block or never end.
INSTANTIATE_TEST_SUITE_P(
    PointerFile, DataRootTest,
    ::testing::Values(
        RootCase{"EmptyObject", std::nullopt, {data_dirs_json("{}")}, "$B/data", ""},
        RootCase{"NullRoot",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": null})")},
                 "$B/data",
                 ""},
        RootCase{"AbsoluteMissingRootReturnedAsWritten",
                 std::nullopt,
                 {data_dirs_json(" {\"vamu_app_data_dir\": \"/srv/vamu/\"}\r\n\t ")},
                 "/srv/vamu/",
                 ""},
        RootCase{"DotsInNamesAccepted",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": "/srv/./a..b"})")},
                 "/srv/./a..b",
                 ""},
        RootCase{"EscapesDecoded",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": "\/srv\/\u00e9\ud83d\ude00"})")},
                 "/srv/\xC3\xA9\xF0\x9F\x98\x80",
                 ""},
        RootCase{"UnknownKeysSkippedAtAnyDepth",
                 std::nullopt,
                 {data_dirs_json(R"({"x": [[{"a": {"b": [1, 2.5e-3, "s", null, true]}}]],)"
                                 R"( "x": 0, "vamu_app_data_dir": "/srv/deep"})")},
                 "/srv/deep",
                 ""},
        RootCase{"RelativeRoot",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": "relative/root"})")},
                 "$B/data",
                 kInvalid + "data root is not an absolute path: relative/root"},
        RootCase{"ParentComponent",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": "/srv/a/../b"})")},
                 "$B/data",
                 kInvalid + "data root contains `..` components: /srv/a/../b"},
        RootCase{"EmptyRootText",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": ""})")},
                 "$B/data",
                 kInvalid + "data root is not an absolute path: "},
        RootCase{"PointerFileIsADirectory",
                 std::nullopt,
                 {{Entry::Dir, "xdg/" + std::string(app_identifier()) + "/data_dirs.json", ""}},
                 "$B/data",
                 kRead + "Is a directory (os error 21)"},
        RootCase{"PointerFileNotUtf8",
                 std::nullopt,
                 {data_dirs_json("{\"vamu_app_data_dir\": \"/srv/\xff\"}")},
                 "$B/data",
                 kRead + "stream did not contain valid UTF-8"},
        RootCase{"PointerFileIsAFifo",
                 std::nullopt,
                 {{Entry::Fifo, "xdg/" + std::string(app_identifier()) + "/data_dirs.json", ""}},
                 "$B/data",
                 kRead + "not a regular file"},
        RootCase{"PointerFileLinksToDevZero",
                 std::nullopt,
                 {{Entry::Dir, "xdg/" + std::string(app_identifier()), ""},
                  {Entry::Link, "xdg/" + std::string(app_identifier()) + "/data_dirs.json",
                   "/dev/zero"}},
                 "$B/data",
                 kRead + "not a regular file"},
        RootCase{"PointerFileOfOneMebibyte",
                 std::nullopt,
                 {data_dirs_json(padded(R"({"vamu_app_data_dir": "/srv/big"})", 1 << 20))},
                 "/srv/big",
                 ""},
        RootCase{"PointerFileOverOneMebibyte",
                 std::nullopt,
                 {data_dirs_json(padded(R"({"vamu_app_data_dir": "/srv/big"})", (1 << 20) + 1))},
                 "$B/data",
                 kRead + "File too large (os error 27)"},
        RootCase{"BaseIsAFile",
                 std::nullopt,
                 {{Entry::File, "xdg/" + std::string(app_identifier()), "x"}},
                 "$B/data",
                 kRead + "Not a directory (os error 20)"}),
    vamu::testing::RowName());

// Rows for JSON shape and error positions. Columns count from 1, and a wrong type is reported at
// the value's last character: after the 19-character quoted key, colon and space, "true" fills
// columns 23 to 26, hence column 26. A duplicate key is reported at the end of its second
// occurrence, column 47. In the array of two, column 8 is the opening quote of the second element.
// An empty file has no character to point at and gives column 0.
INSTANTIATE_TEST_SUITE_P(
    PointerFileSyntax, DataRootTest,
    ::testing::Values(
        RootCase{"ArrayOfOne", std::nullopt, {data_dirs_json(R"(["/srv/arr"])")}, "/srv/arr", ""},
        RootCase{"EmptyArray", std::nullopt, {data_dirs_json("[]")}, "$B/data", ""},
        RootCase{"ArrayOfNull", std::nullopt, {data_dirs_json("[null]")}, "$B/data", ""},
        RootCase{"ArrayOfTwo",
                 std::nullopt,
                 {data_dirs_json(R"(["/a", "/b"])")},
                 "$B/data",
                 kParse + "trailing characters at line 1 column 8"},
        RootCase{"DuplicateKey",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": "/a", "vamu_app_data_dir": "/b"})")},
                 "$B/data",
                 kParse + "duplicate field `vamu_app_data_dir` at line 1 column 47"},
        RootCase{"EmptyFile",
                 std::nullopt,
                 {data_dirs_json("")},
                 "$B/data",
                 kParse + "EOF while parsing a value at line 1 column 0"},
        RootCase{"TopLevelInteger",
                 std::nullopt,
                 {data_dirs_json("42")},
                 "$B/data",
                 kParse + "invalid type: integer `42`, expected struct DataDirConfig at line 1 "
                          "column 2"},
        RootCase{"TopLevelString",
                 std::nullopt,
                 {data_dirs_json(R"("str")")},
                 "$B/data",
                 kParse + "invalid type: string \"str\", expected struct DataDirConfig at line 1 "
                          "column 5"},
        RootCase{"RootIsAnInteger",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": 5})")},
                 "$B/data",
                 kParse + "invalid type: integer `5`, expected a UTF-8 path string at line 1 "
                          "column 23"},
        RootCase{"RootIsABoolean",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": true})")},
                 "$B/data",
                 kParse + "invalid type: boolean `true`, expected a UTF-8 path string at line 1 "
                          "column 26"},
        RootCase{"RootIsAFloatOnLineTwo",
                 std::nullopt,
                 {data_dirs_json("{\n  \"vamu_app_data_dir\": 1.5e3\n}")},
                 "$B/data",
                 kParse + "invalid type: floating point `1500.0`, expected a UTF-8 path string at "
                          "line 2 column 28"},
        RootCase{"ArrayElementIsAnInteger",
                 std::nullopt,
                 {data_dirs_json("[5]")},
                 "$B/data",
                 kParse + "invalid type: integer `5`, expected a UTF-8 path string at line 1 "
                          "column 2"},
        RootCase{"TrailingCharacters",
                 std::nullopt,
                 {data_dirs_json("{} x")},
                 "$B/data",
                 kParse + "trailing characters at line 1 column 4"},
        RootCase{"UnterminatedObject",
                 std::nullopt,
                 {data_dirs_json(R"({"vamu_app_data_dir": "/a")")},
                 "$B/data",
                 kParse + "EOF while parsing an object at line 1 column 26"}),
    vamu::testing::RowName());

// Where the base directory comes from when XDG_DATA_HOME is not usable.
TEST(DataRootBaseTest, RelativeXdgFallsBackToHome) {
  // A relative XDG_DATA_HOME is passed over without a warning, and the base then lies in
  // .local/share below HOME.
  TempDir tmp;
  const auto [root, err] = resolve_in_child(
      {{"XDG_DATA_HOME", "relative/xdg"}, {"HOME", tmp.path()}, {"VAMU_APP_DATA_DIR", {}}});
  EXPECT_EQ(root, tmp.path() + "/.local/share/" + std::string(app_identifier()) + "/data");
  EXPECT_EQ(err, "");
}

TEST(DataRootBaseTest, EmptyHomeFallsBackToPasswordDatabase) {
  // An empty HOME counts as missing, so the expected path has to come from the real account's
  // password entry; without one there is nothing to compare.
  const auto home = password_database_home();
  if (!home) GTEST_SKIP() << "no home directory in the password database";
  const std::string base = *home + "/.local/share/" + std::string(app_identifier());
  // This test looks into the real home directory, where an existing pointer file could change the
  // root or add a warning, so it is skipped then.
  if (testing::path_exists(base + "/data_dirs.json")) GTEST_SKIP() << "the account has a pointer";
  const auto [root, err] =
      resolve_in_child({{"XDG_DATA_HOME", {}}, {"HOME", ""}, {"VAMU_APP_DATA_DIR", {}}});
  EXPECT_EQ(root, base + "/data");
  EXPECT_EQ(err, "");
}

TEST(DataRootBaseTest, NonUtf8BaseIsAnErrorAndPrintsNothing) {
  TempDir tmp;
  // The variable names a usable directory here, yet the call must still fail, because
  // app_data_root() needs the base directory before it consults the variable.
  const auto [root, err] = resolve_in_child({{"XDG_DATA_HOME", tmp / "\xff\xfe"},
                                             {"HOME", tmp.path()},
                                             {"VAMU_APP_DATA_DIR", tmp.path()}});
  // Each invalid byte, 0xff and 0xfe, appears as one U+FFFD, encoded as EF BF BD, so the message
  // itself remains valid UTF-8.
  EXPECT_EQ(root, "ERROR: base app data directory is not valid UTF-8: " + tmp.path() +
                      "/\xEF\xBF\xBD\xEF\xBF\xBD/" + std::string(app_identifier()));
  // The failure is returned before any resolution starts, so no fallback line may appear.
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vamu
