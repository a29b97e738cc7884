// The window's upload worker and handle against a real local server: the phases over
// time, cancel before and during the request, the handle let go, a poisoned phase lock,
// and leaving the process while the worker is still inside the HTTP client.
#include "vamu-reporter/src/upload/upload_worker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "test_support/case_name.h"
#include "vamu-reporter/src/upload/testing/upload_test_fixture.h"

namespace vamu {
namespace {

using testing::RefusingPort;
using testing::ServerMode;
using testing::TestHttpServer;
using testing::UploadFixture;
using namespace std::chrono_literals;

// Polls the phase until it is `wanted`; false after 10 s.
bool wait_for_phase(const UploadHandle& handle, const UploadPhase& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (current_upload_phase(handle) == wanted) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Waits until the worker has let go of the shared values (it has ended).
bool wait_for_worker_end(const std::shared_ptr<SharedPhase>& phase) {
  // The count falls to 1 when the worker's UploadProgress is destroyed, which happens after its
  // last store. The caller must therefore hold the one remaining reference: a further copy, even
  // in a handle, keeps the count at 2 and the wait ends in false after 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (phase.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A handle with no sender and no worker behind it, for tests of the phase lock alone. On it
// cancel_upload skips the send and goes straight to the phase store.
UploadHandle detached_handle(UploadPhase phase) {
  return UploadHandle{std::nullopt, "id", std::make_shared<SharedPhase>(std::move(phase)),
                      std::make_shared<std::atomic<std::uint64_t>>(0),
                      std::make_shared<std::atomic<std::uint64_t>>(0)};
}

// modify marks the lock as poisoned and then passes the exception on, so the throw expected here
// is also what does the poisoning.
void poison(SharedPhase& phase) {
  EXPECT_THROW(phase.modify([](UploadPhase&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  ASSERT_TRUE(phase.poisoned());
}

class UploadWorkerTest : public UploadFixture {};

TEST_F(UploadWorkerTest, SendsInTheBackgroundAndEndsSent) {
  TestHttpServer server;
  UploadHandle handle = start_upload(context_for(server.port()));
  EXPECT_TRUE(handle.cancel);
  ASSERT_EQ(handle.event_id.size(), 32u);
  // Sent is stored after the request has been answered, so from here on the recorded request and
  // the final counters can be read without a race.
  ASSERT_TRUE(wait_for_phase(handle, UploadPhase::sent()));
  const auto request = server.requests().at(0);
  EXPECT_NE(request.body.find("\"event_id\":\"" + handle.event_id + "\""), std::string::npos);
  EXPECT_EQ(handle.bytes_total->load(), request.body.size());
  EXPECT_EQ(handle.bytes_sent->load(), request.body.size());
  EXPECT_TRUE(wait_for_worker_end(handle.phase));
}

// While the worker waits for its dump (a pipe nobody has written yet), the handle shows
// Connecting and both counters at 0.
TEST_F(UploadWorkerTest, ConnectingWithZeroCountersWhileTheBodyIsPrepared) {
  TestHttpServer server;
  CrashContext context = context_for(server.port());
  context.dump_path = make_dump_pipe();
  UploadHandle handle = start_upload(context);
  // The writing end is held open with nothing written, so the worker's read gets neither data nor
  // an end of file and the Connecting state lasts as long as the checks need.
  const int fd = open_pipe_writer(*context.dump_path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(current_upload_phase(handle), UploadPhase::connecting());
  EXPECT_EQ(handle.bytes_sent->load(), 0u);
  EXPECT_EQ(handle.bytes_total->load(), 0u);
  write_dump_and_close(fd);
  ASSERT_TRUE(wait_for_phase(handle, UploadPhase::sent()));
  const auto parts = testing::split_multipart(*server.requests().at(0).header("Content-Type"),
                                              server.requests().at(0).body);
  ASSERT_EQ(parts.size(), 2u);
  // The second part holds the gzipped dump; unpacked it must equal the bytes written to the pipe.
  EXPECT_EQ(testing::gunzip(parts[1].payload), dump_);
}

TEST_F(UploadWorkerTest, EachUploadHasItsOwnEventId) {
  TestHttpServer server;
  UploadHandle first = start_upload(context_for(server.port()));
  UploadHandle second = start_upload(context_for(server.port()));
  // The ids can be compared at once, since start_upload makes each one before its thread exists.
  EXPECT_NE(first.event_id, second.event_id);
  EXPECT_TRUE(wait_for_phase(first, UploadPhase::sent()));
  EXPECT_TRUE(wait_for_phase(second, UploadPhase::sent()));
}

TEST_F(UploadWorkerTest, FailuresCarryTheOuterMessage) {
  TestHttpServer server(ServerMode::Answer, 500);
  RefusingPort refusing;
  CrashContext no_dump = context_for(server.port());
  no_dump.dump_path.reset();
  // One failure before any request, one from the answer's status and one from the connection.
  // Phases compare with their error text, so a wrong message shows up as a 10 s time-out of the
  // wait.
  const struct {
    CrashContext context;
    std::string text;
  } cases[] = {
      {no_dump, "no dump path"},
      {context_for(server.port()), "upload failed with status 500 Internal Server Error"},
      {context_for(refusing.port()),
       "error sending request for url (" + endpoint(refusing.port()) + ")"},
  };
  for (const auto& c : cases) {
    UploadHandle handle = start_upload(c.context);
    EXPECT_TRUE(wait_for_phase(handle, UploadPhase::failed(c.text))) << c.text;
  }
}

// The window's upload gives no time-out of its own: the client's default of 30 s applies.
TEST_F(UploadWorkerTest, SilentServiceFailsTheUploadAfterThirtySeconds) {
  TestHttpServer server(ServerMode::NeverAnswer);
  const UploadPhase failed =
      UploadPhase::failed("error sending request for url (" + endpoint(server.port()) + ")");
  const auto started = std::chrono::steady_clock::now();
  UploadHandle handle = start_upload(context_for(server.port()));
  // wait_for_phase would give up after 10 s, before the client's time-out, so this loop has its
  // own limit of 60 s.
  while (current_upload_phase(handle) != failed &&
         std::chrono::steady_clock::now() - started < 60s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(current_upload_phase(handle), failed);
  // The lower bound shows that the failure came from the 30 s time-out and not from an early
  // connection error; the upper one leaves 6 s for a slow machine.
  EXPECT_GE(elapsed, 29500ms);
  EXPECT_LE(elapsed, 36s);
}

TEST_F(UploadWorkerTest, CancelDuringRequestShowsCancelledUntilTheAnswer) {
  TestHttpServer server(ServerMode::Hold);
  UploadHandle handle = start_upload(context_for(server.port()));
  // The request must have reached the server before the cancel; an earlier cancel could be seen by
  // a poll and end the upload without any request.
  ASSERT_TRUE(server.wait_for_requests(1));
  cancel_upload(handle);
  EXPECT_FALSE(handle.cancel);
  EXPECT_EQ(current_upload_phase(handle), UploadPhase::cancelled());
  server.release();
  // The held request still completes, and the worker's final store replaces the Cancelled that
  // cancel_upload had set.
  EXPECT_TRUE(wait_for_phase(handle, UploadPhase::sent()));
}

// The worker body run directly, so the cancel is certainly there before its first poll.
TEST_F(UploadWorkerTest, CancelBeforeTheFirstPollEndsCancelled) {
  TestHttpServer server;
  UploadProgress progress = UploadProgress::fresh();
  auto [sender, receiver] = make_cancel_channel();
  // Sending also marks the sender as gone; poll looks at `sent` first, so the receiver still
  // reports Cancelled.
  std::move(sender).send();
  // Called on the test's own thread, which stays marked as an upload worker afterwards. `progress`
  // is passed by value, but its copies point to the same phase and counters, so the results can be
  // read here.
  upload_worker(context_for(server.port()), "id", progress, std::move(receiver));
  EXPECT_EQ(progress.phase->load(), UploadPhase::cancelled());
  // The total is still 0 because the cancel ended the upload before the body was built.
  EXPECT_EQ(progress.bytes_total->load(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadWorkerTest, CancelTwiceAndAfterSent) {
  TestHttpServer server;
  UploadHandle handle = start_upload(context_for(server.port()));
  ASSERT_TRUE(wait_for_phase(handle, UploadPhase::sent()));
  // With the worker gone, no later store can replace the Cancelled set next.
  ASSERT_TRUE(wait_for_worker_end(handle.phase));
  cancel_upload(handle);
  EXPECT_EQ(current_upload_phase(handle), UploadPhase::cancelled());
  EXPECT_FALSE(handle.cancel);
  // The sender is already used up, so this call only stores the phase again.
  cancel_upload(handle);
  EXPECT_EQ(current_upload_phase(handle), UploadPhase::cancelled());
}

TEST_F(UploadWorkerTest, LettingGoOfTheHandleNeitherCancelsNorStops) {
  TestHttpServer server(ServerMode::Hold);
  std::shared_ptr<SharedPhase> phase;
  std::shared_ptr<std::atomic<std::uint64_t>> sent, total;
  {
    // At the end of this scope the handle drops its sender unsent, which the worker's receiver
    // polls as SenderGone and not as Cancelled. The copies taken here keep the phase and the
    // counters readable, and once the handle is gone they leave the worker as the only other
    // holder, as wait_for_worker_end needs.
    UploadHandle handle = start_upload(context_for(server.port()));
    phase = handle.phase;
    sent = handle.bytes_sent;
    total = handle.bytes_total;
    ASSERT_TRUE(server.wait_for_requests(1));
  }
  server.release();
  ASSERT_TRUE(wait_for_worker_end(phase));
  EXPECT_EQ(phase->load(), UploadPhase::sent());
  EXPECT_EQ(sent->load(), total->load());
}

struct FinalCase {
  const char* name;
  Status result;
  UploadPhase phase;
};

// GoogleTest finds this by its name and prints the case name in messages instead of the raw bytes
// of the struct.
void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.name; }

class FinalPhase : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FinalPhase, FromTheResult) {
  EXPECT_EQ(final_upload_phase(GetParam().result), GetParam().phase);
}

// The rows pin the exact match on the outer message: a longer text that starts with "cancelled" is
// a failure, and an inner cause neither shows in the text nor hides an outer "cancelled".
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalPhase,
    ::testing::Values(FinalCase{"success", Status{}, UploadPhase::sent()},
                      FinalCase{"cancelled", fail("cancelled"), UploadPhase::cancelled()},
                      FinalCase{"begins_with_cancelled", fail("cancelled by peer"),
                                UploadPhase::failed("cancelled by peer")},
                      FinalCase{"outer_message_only", fail(Error("root cause").context("outer")),
                                UploadPhase::failed("outer")},
                      FinalCase{"outer_cancelled", fail(Error("inner").context("cancelled")),
                                UploadPhase::cancelled()}),
    vamu::testing::RowName());

TEST(PoisonedPhase, CancelLeavesItAndDoesNotStop) {
  UploadHandle handle = detached_handle(UploadPhase::uploading());
  poison(*handle.phase);
  // cancel_upload ignores the false that store returns for a poisoned lock; a fatal stop here
  // would end the whole test process.
  cancel_upload(handle);
  EXPECT_TRUE(handle.phase->poisoned());
  EXPECT_FALSE(handle.phase->load());
}

TEST(PoisonedPhaseDeathTest, WindowReadStopsTheProcess) {
  // In this style the child process runs the test binary afresh up to the EXPECT_EXIT statement
  // instead of going on from a fork of the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UploadHandle handle = detached_handle(UploadPhase::uploading());
  poison(*handle.phase);
  EXPECT_EXIT(current_upload_phase(handle), ::testing::ExitedWithCode(101), "phase mutex poisoned");
}

// On the worker the stop ends only that thread: it reports, lets go, and the process runs on.
TEST_F(UploadWorkerTest, PoisonedLockEndsOnlyTheWorker) {
  TestHttpServer server(ServerMode::Hold);
  UploadHandle handle = start_upload(context_for(server.port()));
  ASSERT_TRUE(server.wait_for_requests(1));
  // The worker is waiting for the held answer, so the lock is poisoned by this thread and the
  // worker meets it when it next uses the phase.
  poison(*handle.phase);
  ::testing::internal::CaptureStderr();
  // Released only after the capture has begun, so the worker's report cannot be missed.
  server.release();
  const bool ended = wait_for_worker_end(handle.phase);
  // Fetched before the assertion on `ended`, so the capture is closed even when the wait has timed
  // out.
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(stderr_text.find("phase mutex poisoned"), std::string::npos) << stderr_text;
  EXPECT_TRUE(handle.phase->poisoned());
}

// The window may close while the worker waits inside libcurl: leaving the process then must
// neither crash nor hang.
TEST_F(UploadWorkerTest, ProcessExitsCleanlyWhileWorkerIsInsideTheClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit does not destroy the block's local objects, so the server stays silent and the
  // worker is still waiting when the exit handlers run. Code 3 tells a request that never arrived
  // from a clean exit, and std::_Exit skips those handlers.
  EXPECT_EXIT(
      {
        TestHttpServer server(ServerMode::NeverAnswer);
        UploadHandle handle = start_upload(context_for(server.port()));
        if (!server.wait_for_requests(1)) std::_Exit(3);
        std::fflush(nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vamu
