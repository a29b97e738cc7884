// The reader's bounds, against a live process: how many threads it holds (always the
// crashing one), how much of each stack, and that the target runs on afterwards.
#include "minidump_writer/process_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "minidump_writer/crash_request.h"
#include "minidump_writer/testing/test_processes.h"
#include "test_support/case_name.h"

namespace vamu {
namespace {

using testing::LiveTarget;

// Each row pairs the bounds given to the reader with what a snapshot of the same live target must
// then show: the number of threads and the soft error, compared as a whole string.
struct Limited {
  const char* name;
  ReaderLimits limits;
  std::size_t expected_threads;
  const char* soft_error;  // empty when none is expected
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Limited& c, std::ostream* os) { *os << c.name; }

class ProcessReaderLimitTest : public ::testing::TestWithParam<Limited> {};

TEST_P(ProcessReaderLimitTest, ReadsWithinItsBounds) {
  const Limited& c = GetParam();
  auto target = LiveTarget::start({LIVE_TARGET, 15, 1, false});
  ASSERT_TRUE(target) << target.error().joined();
  auto body = target->request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  auto request = parse_crash_request(*body);
  ASSERT_TRUE(request);
  // fxsave_address stays 0 here, so the reader skips comparing the signal frame with the target's
  // memory.
  auto snap = ProcessReader(target->pid(), c.limits)
                  .read({request->tid, request->signal, request->registers, request->fxsave});
  ASSERT_TRUE(snap) << snap.error().joined();
  // Checked before the acknowledgement, so it is the reader's own release of the threads that must
  // have ended every stop.
  EXPECT_EQ(testing::thread_states(target->pid()).find_first_of("tT"), std::string::npos);

  // Fatal on a mismatch, because front() below needs a thread to be there.
  ASSERT_EQ(snap->threads.size(), c.expected_threads);
  EXPECT_EQ(snap->threads.front().tid, request->tid) << "the crashing thread is always kept";
  for (const auto& t : snap->threads) {
    EXPECT_LE(t.stack.bytes.size(), c.limits.stacks.max_per_thread) << "thread " << t.tid;
    // A stack that could not be read would leave its bytes empty and its address at the bare stack
    // pointer.
    EXPECT_FALSE(t.stack.bytes.empty()) << "thread " << t.tid;
    // From the stack pointer less the red zone.
    EXPECT_EQ(t.stack.address, t.registers.rsp - 128) << "thread " << t.tid;
  }
  const bool found = std::any_of(snap->soft_errors.begin(), snap->soft_errors.end(),
                                 [&](const std::string& e) { return e == c.soft_error; });
  if (*c.soft_error != '\0') {
    EXPECT_TRUE(found) << "missing soft error: " << c.soft_error;
  } else {
    // The streamed front() is evaluated only when the expectation fails, thus never on an empty
    // list.
    EXPECT_TRUE(snap->soft_errors.empty()) << snap->soft_errors.front();
  }
  ASSERT_TRUE(target->acknowledge());
  auto status = target->quit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

ReaderLimits limits(std::size_t threads, std::size_t stack) {
  ReaderLimits l;
  l.max_threads = threads;
  l.stacks.max_per_thread = stack;
  return l;
}

// With 256 bytes a stack copy starts at rsp - 128 and so ends at rsp + 128 at most; that cut must
// add no soft error, whereas dropped threads must.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ProcessReaderLimitTest,
    ::testing::Values(Limited{"WithinBothLimits", limits(1024, 1024 * 1024), 16, ""},
                      Limited{"FourThreadsAtMost", limits(4, 1024 * 1024), 4,
                              "threads beyond the first 4 were left out"},
                      Limited{"OnlyTheCrashingThread", limits(1, 1024 * 1024), 1,
                              "threads beyond the first 1 were left out"},
                      Limited{"StacksCutTo256Bytes", limits(1024, 256), 16, ""}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
