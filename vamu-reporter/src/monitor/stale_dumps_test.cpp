// The start-up sweep against a real directory: only empty dump files that are at least
// 900 s old go, judged at a fixed "now" so the 899/900 s edge is exact.
#include "vamu-reporter/src/monitor/stale_dumps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace vamu {
namespace {
using namespace std::chrono;

// Fills a directory from a table of files, folders and links, sweeps it, and compares what is left
// with each row's expectation. Ages are set relative to the same instant that is passed to the
// sweep, so a slow run cannot move an entry across the limit. A second test covers paths that
// cannot be listed.
enum class Kind { File, Directory, Symlink };

struct Entry {
  const char* name;
  Kind kind;
  int size;
  int age_seconds;  // negative: modified after "now"
  bool survives;
};

void set_mtime(const std::filesystem::path& p, system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // Rounding down keeps the nanosecond part between 0 and 999,999,999 even before the epoch: -0.25
  // s becomes -1 s plus 750,000,000 ns.
  const auto secs = floor<seconds>(since);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec = duration_cast<nanoseconds>(since - secs).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The 899 s and 900 s rows pin the limit as inclusive, and the rows aged 100000 s that survive
// show that age alone is not enough: size, name or kind keeps them.
const Entry kEntries[] = {
    {"old.DMP", Kind::File, 0, 900, false},       {"older.dmp", Kind::File, 0, 100000, false},
    {"mixed.Dmp", Kind::File, 0, 901, false},     {"young.dmp", Kind::File, 0, 899, true},
    {"fresh.dmp", Kind::File, 0, 0, true},        {"future.dmp", Kind::File, 0, -60, true},
    {"full.dmp", Kind::File, 12, 100000, true},   {"old.dmp.bak", Kind::File, 0, 100000, true},
    {".dmp", Kind::File, 0, 100000, true},        {"dmp", Kind::File, 0, 100000, true},
    {"notes.txt", Kind::File, 0, 100000, true},   {"folder.dmp", Kind::Directory, 0, 100000, true},
    {"link.dmp", Kind::Symlink, 0, 100000, true},
};

TEST(SweepStaleDumps, RemovesOnlyOldEmptyDumpFiles) {
  const vamu::testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  const auto now = system_clock::now();
  // The link's target is an old empty dump outside the directory: links are not followed.
  const auto outside = dir / "outside.dmp";
  std::ofstream(outside).close();
  set_mtime(outside, now - hours(100));
  const auto crashes = dir / "crashes";
  std::filesystem::create_directory(crashes);
  for (const Entry& e : kEntries) {
    const auto p = crashes / e.name;
    switch (e.kind) {
      case Kind::File:
        std::ofstream(p) << std::string(static_cast<std::size_t>(e.size), 'x');
        break;
      case Kind::Directory:
        std::filesystem::create_directory(p);
        std::ofstream(p / "inner.dmp").close();
        set_mtime(p / "inner.dmp", now - hours(100));
        break;
      case Kind::Symlink:
        std::filesystem::create_symlink(outside, p);
        break;
    }
    // Must come last, because writing a file or adding inner.dmp to a folder resets its
    // modification time to the present.
    set_mtime(p, now - seconds(e.age_seconds));
  }

  sweep_stale_dumps(crashes, now);

  for (const Entry& e : kEntries) {
    // symlink_status looks at the link itself, so this would not notice a deleted target; the
    // target is checked separately below.
    EXPECT_EQ(std::filesystem::symlink_status(crashes / e.name).type() !=
                  std::filesystem::file_type::not_found,
              e.survives)
        << e.name;
  }
  // Its name, age and size all qualify, so it survives only because the sweep does not descend
  // into folders.
  EXPECT_TRUE(std::filesystem::exists(crashes / "folder.dmp" / "inner.dmp"));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST(SweepStaleDumps, MissingOrUnlistableDirectoryIsSkipped) {
  const vamu::testing::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  sweep_stale_dumps(dir / "absent");
  std::ofstream(dir / "file.dmp").close();
  sweep_stale_dumps(dir / "file.dmp");
  EXPECT_TRUE(std::filesystem::exists(dir / "file.dmp"));
}

}  // namespace
}  // namespace vamu
