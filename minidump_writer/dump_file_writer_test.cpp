// The file writer's handling of what could not be gathered: a real process is read,
// then one part of its snapshot is replaced by a failure, and the dump must keep every
// other stream, give that one type 0 and name the failure in the soft-errors list.
#include "minidump_writer/dump_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/utf8.h"
#include "crash_protocol/protocol.h"
#include "minidump_writer/crash_request.h"
#include "minidump_writer/process_reader.h"
#include "minidump_writer/testing/minidump_file.h"
#include "minidump_writer/testing/test_processes.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

using testing::LiveTarget;
using testing::MinidumpFile;
using testing::TempDir;

// One snapshot of a live target with six threads, read once for the whole suite.
class DumpFileWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto target = LiveTarget::start({LIVE_TARGET, 6, 1, false});
    ASSERT_TRUE(target) << target.error().joined();
    auto body = target->request_dump();
    ASSERT_TRUE(body) << body.error().joined();
    auto request = parse_crash_request(*body);
    ASSERT_TRUE(request);
    auto snap = ProcessReader(target->pid())
                    .read({request->tid, request->signal, request->registers, request->fxsave});
    ASSERT_TRUE(snap) << snap.error().joined();
    snapshot_ = new ProcessSnapshot(std::move(*snap));
    ASSERT_TRUE(target->acknowledge());
    ASSERT_TRUE(target->quit());
  }
  static void TearDownTestSuite() {
    delete snapshot_;
    snapshot_ = nullptr;
  }

  // Writes `snap` to a file and reads it back.
  Result<MinidumpFile> write_and_load(const ProcessSnapshot& snap) {
    const std::string path = dir_.path() + "/snap.dmp";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (auto w = write_dump_file(fd.get(), snap); !w) return tl::unexpected(w.error());
    return MinidumpFile::load(path);
  }

  static ProcessSnapshot* snapshot_;
  TempDir dir_;
};
ProcessSnapshot* DumpFileWriterTest::snapshot_ = nullptr;

struct MissingPart {
  const char* name;
  std::size_t index;   // position in the directory
  std::uint32_t type;  // its type when present
  std::function<void(ProcessSnapshot&)> spoil;
  const char* soft_error;
};

const Error kGone("cannot open /proc/1/x: No such file or directory (os error 2)");

const MissingPart kMissingParts[] = {
    {"modules", 1, 4, [](auto& s) { s.modules = tl::unexpected(kGone); }, "module list: "},
    {"mappings", 5, 16, [](auto& s) { s.mappings.clear(); },
     "memory info list: the process has no memory mappings"},
    {"cpuinfo", 6, 0x47670003, [](auto& s) { s.cpuinfo = tl::unexpected(kGone); }, "cpu info: "},
    {"status", 7, 0x47670004, [](auto& s) { s.status = tl::unexpected(kGone); },
     "process status: "},
    {"lsb_release", 8, 0x47670005, [](auto& s) { s.lsb_release = tl::unexpected(kGone); },
     "lsb release: "},
    {"cmdline", 9, 0x47670006, [](auto& s) { s.cmdline = tl::unexpected(kGone); },
     "command line: "},
    {"environment", 10, 0x47670007, [](auto& s) { s.environment = tl::unexpected(kGone); },
     "environment: "},
    {"auxv", 11, 0x47670008, [](auto& s) { s.auxv = tl::unexpected(kGone); }, "auxiliary vector: "},
    {"maps", 12, 0x47670009, [](auto& s) { s.maps = tl::unexpected(kGone); }, "memory maps: "},
    {"dso_debug", 13, 0x4767000A, [](auto& s) { s.dso_debug = tl::unexpected(kGone); },
     "dso debug: "},
    {"limits", 14, 0x4D7A0003, [](auto& s) { s.limits = tl::unexpected(kGone); },
     "process limits: "},
    {"thread_names", 15, 24,
     [](auto& s) {
       for (auto& t : s.threads) t.name.clear();
     },
     "thread names: no thread name could be read"},
    {"open_files", 16, 12, [](auto& s) { s.open_files = tl::unexpected(kGone); }, "handle data: "},
};

TEST_F(DumpFileWriterTest, EveryPartOfTheSnapshotIsWrittenWhenPresent) {
  ASSERT_NE(snapshot_, nullptr);
  auto dump = write_and_load(*snapshot_);
  ASSERT_TRUE(dump) << dump.error().joined();
  for (const auto& part : kMissingParts) {
    EXPECT_EQ(dump->directory()[part.index].type, part.type) << part.name;
    EXPECT_GT(dump->directory()[part.index].size, 0u) << part.name;
  }
}

TEST_F(DumpFileWriterTest, AMissingPartKeepsTypeZeroAndIsNamedAmongTheSoftErrors) {
  ASSERT_NE(snapshot_, nullptr);
  for (const auto& part : kMissingParts) {
    SCOPED_TRACE(part.name);
    ProcessSnapshot snap = *snapshot_;
    snap.soft_errors.clear();
    part.spoil(snap);
    auto dump = write_and_load(snap);
    ASSERT_TRUE(dump) << dump.error().joined();
    ASSERT_EQ(dump->directory().size(), 18u);
    for (std::size_t i = 0; i < 17; ++i) {
      if (i == part.index) {
        EXPECT_EQ(dump->directory()[i].type, 0u);
        EXPECT_EQ(dump->directory()[i].size, 0u);
      } else {
        EXPECT_NE(dump->directory()[i].type, 0u) << "stream " << i;
      }
    }
    const std::string errors = dump->stream_text(0x4D7A0004);
    ASSERT_TRUE(errors.starts_with("[\"") && errors.ends_with("\"]")) << errors;
    const std::string expected = part.soft_error;
    // A reason read from a file carries the file's error text after the stream's name.
    const std::string full = expected.ends_with(": ") ? expected + kGone.message() : expected;
    EXPECT_EQ(errors, "[\"" + full + "\"]");
    // The dump still holds every thread.
    auto threads = dump->threads();
    ASSERT_TRUE(threads) << threads.error().joined();
    EXPECT_EQ(threads->size(), snapshot_->threads.size());
  }
}

TEST_F(DumpFileWriterTest, TextsThatNeedEscapingStayValidJson) {
  ASSERT_NE(snapshot_, nullptr);
  ProcessSnapshot snap = *snapshot_;
  snap.soft_errors = {"quote \" backslash \\ newline \n tab \t bell \x07 end",
                      "bad \xff byte, cut \xe4\xb8 sequence, \xe4\xb8\xad kept"};
  auto dump = write_and_load(snap);
  ASSERT_TRUE(dump) << dump.error().joined();
  EXPECT_EQ(dump->stream_text(0x4D7A0004),
            "[\"quote \\\" backslash \\\\ newline \\n tab \\t bell \\u0007 end\","
            "\"bad \xef\xbf\xbd byte, cut \xef\xbf\xbd sequence, \xe4\xb8\xad kept\"]");
}

// A path with malformed bytes (ED A0 80 encodes a surrogate) reads the same in the dump's
// UTF-16 module name, in its JSON soft-error list and in the crash context (which takes the
// lossy UTF-8 form of a path): three U+FFFD, one for each byte that starts no valid prefix.
TEST_F(DumpFileWriterTest, AMalformedPathReadsTheSameAsInTheContext) {
  ASSERT_NE(snapshot_, nullptr);
  ASSERT_TRUE(snapshot_->modules && !snapshot_->modules->empty());
  const std::string bad = "/tmp/lib\xED\xA0\x80\xE2\x9C.so";
  ProcessSnapshot snap = *snapshot_;
  (*snap.modules)[0].path = bad;
  snap.soft_errors = {bad};
  auto dump = write_and_load(snap);
  ASSERT_TRUE(dump) << dump.error().joined();
  const std::string context_form = utf8::lossy(bad);
  EXPECT_EQ(context_form, "/tmp/lib\uFFFD\uFFFD\uFFFD\uFFFD.so");

  auto modules = dump->modules();
  ASSERT_TRUE(modules) << modules.error().joined();
  ASSERT_FALSE(modules->empty());
  auto name = dump->utf16_at((*modules)[0].name_rva);
  ASSERT_TRUE(name) << name.error().joined();
  EXPECT_EQ(*name, u"/tmp/lib\uFFFD\uFFFD\uFFFD\uFFFD.so");
  EXPECT_EQ(*name, utf8::to_utf16_lossy(context_form));
  EXPECT_EQ(dump->stream_text(0x4D7A0004), "[\"" + context_form + "\"]");
}

// Memory that two parts of a snapshot both hold is named once in the memory list, whatever
// the overlap: readers refuse a list whose ranges overlap. Every byte of every stack can
// still be read from the list.
struct SharedMemory {
  const char* name;
  // The second thread's stack, made from the first one's.
  std::function<MemoryBlock(const MemoryBlock& first)> second;
  std::size_t ranges;  // in the memory list, for the two threads
};

void PrintTo(const SharedMemory& c, std::ostream* os) { *os << c.name; }

MemoryBlock part_of(const MemoryBlock& b, std::size_t from, std::size_t to, std::size_t extra) {
  MemoryBlock out{b.address + from, {b.bytes.begin() + from, b.bytes.begin() + to}};
  out.bytes.insert(out.bytes.end(), extra, 0x5a);
  return out;
}

class MemoryListOverlap : public DumpFileWriterTest,
                          public ::testing::WithParamInterface<SharedMemory> {};

TEST_P(MemoryListOverlap, NamesEveryByteOnce) {
  ASSERT_NE(snapshot_, nullptr);
  ProcessSnapshot snap = *snapshot_;
  snap.threads.resize(2);
  ASSERT_GE(snap.threads[0].stack.bytes.size(), 256u);
  snap.threads[1].stack = GetParam().second(snap.threads[0].stack);
  auto dump = write_and_load(snap);
  ASSERT_TRUE(dump) << dump.error().joined();
  auto memory = dump->memory();
  ASSERT_TRUE(memory) << memory.error().joined();
  EXPECT_EQ(memory->size(), GetParam().ranges);
  for (std::size_t i = 1; i < memory->size(); ++i) {
    EXPECT_LE((*memory)[i - 1].start + (*memory)[i - 1].size, (*memory)[i].start)
        << "ranges " << i - 1 << " and " << i << " overlap or are out of order";
  }
  const auto bytes = dump->bytes();
  for (const ThreadSnapshot& t : snap.threads) {
    for (std::size_t i = 0; i < t.stack.bytes.size(); ++i) {
      const std::uint64_t at = t.stack.address + i;
      const auto holder = std::find_if(memory->begin(), memory->end(), [&](const auto& m) {
        return at >= m.start && at < m.start + m.size;
      });
      ASSERT_NE(holder, memory->end()) << "byte " << i << " of thread " << t.tid << " is missing";
      ASSERT_EQ(bytes[holder->rva + (at - holder->start)], t.stack.bytes[i])
          << "byte " << i << " of thread " << t.tid;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, MemoryListOverlap,
    ::testing::Values(SharedMemory{"ReachesIntoTheOneBelow",
                                   [](const MemoryBlock& b) {
                                     return part_of(b, b.bytes.size() / 2, b.bytes.size(), 4096);
                                   },
                                   2},
                      SharedMemory{"InsideAnother",
                                   [](const MemoryBlock& b) { return part_of(b, 64, 128, 0); }, 1},
                      SharedMemory{"TheSameRange", [](const MemoryBlock& b) { return b; }, 1},
                      SharedMemory{"BackToBack",
                                   [](const MemoryBlock& b) {
                                     return part_of(b, b.bytes.size(), b.bytes.size(), 4096);
                                   },
                                   2}),
    vamu::testing::RowName());

TEST_F(DumpFileWriterTest, WithoutAnyThreadTheDumpFails) {
  ASSERT_NE(snapshot_, nullptr);
  ProcessSnapshot snap = *snapshot_;
  snap.threads.clear();
  auto dump = write_and_load(snap);
  ASSERT_FALSE(dump);
  EXPECT_EQ(dump.error().joined(), "cannot write the thread list: no thread could be read");
}

}  // namespace
}  // namespace vamu
