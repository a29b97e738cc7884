// The minidump upload against a real local server: the request and its body read back
// with Python's MIME parser and zlib, the counters and phase, statuses, transport
// failures, cancel, and the failures before the request.
#include "vamu-reporter/src/upload/minidump_upload.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "net/multipart.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "vamu-reporter/src/upload/cpu_context.h"
#include "vamu-reporter/src/upload/event.h"
#include "vamu-reporter/src/upload/event_id.h"
#include "vamu-reporter/src/upload/testing/upload_test_fixture.h"

namespace vamu {
namespace {

using testing::RefusingPort;
using testing::ServerMode;
using testing::TestHttpServer;
using testing::UploadFixture;

// Gives each test one event id and one set of progress handles, so that a test can call
// upload_minidump and then check what the counters and the phase were left at.
class MinidumpUploadTest : public UploadFixture {
 protected:
  // Runs upload_minidump with a cancel channel that nobody uses. `sender` lives until the function
  // returns, so neither a cancel nor a lost sender can reach the upload. Without a `timeout` the
  // client's own 30 s apply.
  Status upload(const CrashContext& context,
                std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    auto [sender, receiver] = make_cancel_channel();
    return upload_minidump(context, event_id_, progress_, receiver, timeout);
  }

  // GoogleTest builds a new fixture object for each test, so every test gets its own id and its
  // own progress.
  std::string event_id_ = new_event_id();
  UploadProgress progress_ = UploadProgress::fresh();
};

TEST_F(MinidumpUploadTest, PostsEventAndCompressedDump) {
  TestHttpServer server;
  const CrashContext context = context_for(server.port());
  const Status status = upload(context);
  ASSERT_TRUE(status) << status.error().joined();
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/minidump/?sentry_key=key");
  EXPECT_EQ(request.header_count("Content-Type"), 1u);
  EXPECT_EQ(request.header("Content-Type"),
            "multipart/form-data; boundary=----VamuReporterBoundary7x9k2m4p");
  // The length is announced from the measuring pass, while the bytes come from a second
  // compression as the body is sent. This equality shows that the two passes agree; knowing the
  // length beforehand is also why the body is not chunked.
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  EXPECT_FALSE(request.chunked);

  const auto parts = testing::split_multipart(*request.header("Content-Type"), request.body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "sentry");
  // The event is built a second time here and compared byte for byte, so build_event_json has to
  // give the same text whenever the context, id and CPU context are the same.
  EXPECT_EQ(parts[0].payload, build_event_json(context, event_id_, cpu_context()));
  EXPECT_NE(parts[0].payload.find("\"event_id\":\"" + event_id_ + "\""), std::string::npos);
  EXPECT_EQ(parts[1].name, "upload_file_minidump");
  // The last component of the fixture's dump path, with ".gz" added after the name from
  // dump_part_file_name.
  EXPECT_EQ(parts[1].filename, "20240501-100000.dmp.gz");
  EXPECT_EQ(testing::gunzip(parts[1].payload), dump_);

  // Both counters measure the whole multipart body as sent (event, part headers and compressed
  // dump), not the 100004 bytes of the dump file.
  EXPECT_EQ(progress_.bytes_total->load(), request.body.size());
  EXPECT_EQ(progress_.bytes_sent->load(), request.body.size());
  // The final phase is the caller's to set.
  EXPECT_EQ(progress_.phase->load(), UploadPhase::uploading());
}

struct StatusCase {
  int status;
  std::string error;  // empty: success
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << "status " << c.status; }

// MinidumpUploadTest already derives from ::testing::Test, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class MinidumpStatus : public MinidumpUploadTest,
                       public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MinidumpStatus, SuccessOnlyFor2xx) {
  TestHttpServer server(ServerMode::Answer, GetParam().status);
  const Status status = upload(context_for(server.port()));
  if (GetParam().error.empty()) {
    EXPECT_TRUE(status) << status.error().joined();
  } else {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), GetParam().error);
    // A refused status is reported as a single message with no chain of causes under it.
    EXPECT_TRUE(status.error().causes().empty());
  }
  // One request whatever the status: upload_minidump does not retry, not even after 429 or 500.
  EXPECT_EQ(server.requests().size(), 1u);
}

// 299 is the last status the range check accepts. 599 has no standard reason phrase and so shows
// the placeholder text. The generated test names, such as "Status404", must stay unique, so a
// status can appear only once in the list.
INSTANTIATE_TEST_SUITE_P(
    Statuses, MinidumpStatus,
    ::testing::Values(StatusCase{200, ""}, StatusCase{201, ""}, StatusCase{299, ""},
                      StatusCase{400, "upload failed with status 400 Bad Request"},
                      StatusCase{404, "upload failed with status 404 Not Found"},
                      StatusCase{429, "upload failed with status 429 Too Many Requests"},
                      StatusCase{500, "upload failed with status 500 Internal Server Error"},
                      StatusCase{599, "upload failed with status 599 <unknown status code>"}),
    [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// A service that accepts the report has it, whatever becomes of the body of its answer.
TEST_F(MinidumpUploadTest, AcceptedWhateverTheBodyOfTheAnswer) {
  // upload_minidump decides by the status alone, so a 201 counts as success both when the answer's
  // body stalls and when it is cut short.
  for (const ServerMode mode : {ServerMode::StalledBody, ServerMode::CutBody}) {
    TestHttpServer server(mode, 201);
    // The two modes share one test object, so the progress is renewed to keep the first round's
    // counts out of the second's checks.
    progress_ = UploadProgress::fresh();
    const auto started = std::chrono::steady_clock::now();
    const Status status = upload(context_for(server.port()));
    ASSERT_TRUE(status) << status.error().joined();
    // The bound lies under the client's default of 30 s: an upload that waited for the stalled
    // body until the time-out would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25))
        << "the answer's body was waited for";
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(progress_.bytes_sent->load(), server.requests()[0].body.size());
    EXPECT_EQ(progress_.bytes_total->load(), server.requests()[0].body.size());
  }
}

TEST_F(MinidumpUploadTest, SilentServerTimesOut) {
  TestHttpServer server(ServerMode::NeverAnswer);
  // The 300 ms replace the default of 30 s so that the test ends quickly.
  const Status status = upload(context_for(server.port()), std::chrono::milliseconds(300));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "error sending request for url (" + endpoint(server.port()) + ")");
  // The whole body went out before the time-out struck; what ran out was the wait for the answer.
  EXPECT_EQ(progress_.bytes_sent->load(), progress_.bytes_total->load());
}

// A refused connection gives the same text as a time-out, so the message alone does not tell the
// two apart.
TEST_F(MinidumpUploadTest, RefusedConnection) {
  RefusingPort port;
  const Status status = upload(context_for(port.port()));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "error sending request for url (" + endpoint(port.port()) + ")");
}

TEST_F(MinidumpUploadTest, GoesThroughProxyFromEnvironment) {
  TestHttpServer service;
  TestHttpServer proxy(ServerMode::Forward);
  // SetUp has cleared all the proxy variables, so this is the only one in force. It stays set in
  // the process after this test, until the SetUp of the next upload test removes it.
  setenv("http_proxy", proxy.base_url().c_str(), 1);
  const Status status = upload(context_for(service.port()));
  ASSERT_TRUE(status) << status.error().joined();
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy is sent the absolute URL as the request target, whereas a server reached directly sees
  // only the path and query, as in PostsEventAndCompressedDump.
  EXPECT_EQ(proxy.requests()[0].target, endpoint(service.port()));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, proxy.requests()[0].body);
  EXPECT_EQ(progress_.bytes_sent->load(), service.requests()[0].body.size());
}

TEST_F(MinidumpUploadTest, CancelBeforeStartSendsNothing) {
  TestHttpServer server;
  auto [sender, receiver] = make_cancel_channel();
  // The cancel is already there at the first poll, so the upload ends before it looks at the dump:
  // the total stays 0 and the phase stays at connecting.
  std::move(sender).send();
  const Status status =
      upload_minidump(context_for(server.port()), event_id_, progress_, receiver, std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "cancelled");
  EXPECT_EQ(progress_.bytes_total->load(), 0u);
  EXPECT_EQ(progress_.phase->load(), UploadPhase::connecting());
  EXPECT_TRUE(server.requests().empty());
}

// The dump comes through a pipe, so the cancel certainly lands after the first poll and
// before the body is finished: the second poll sees it, with the total already set.
TEST_F(MinidumpUploadTest, CancelWhileTheDumpIsReadEndsBeforeTheRequest) {
  TestHttpServer server;
  CrashContext context = context_for(server.port());
  context.dump_path = make_dump_pipe();
  auto channel = make_cancel_channel();
  Status status;
  // The thread works on this function's locals by reference, so it must be joined before any of
  // them is read or goes out of scope.
  std::thread upload([&] {
    status = upload_minidump(context, event_id_, progress_, channel.second, std::nullopt);
  });
  // Returns a descriptor only once the upload has opened the pipe for reading, which it does after
  // its first poll.
  const int fd = open_pipe_writer(*context.dump_path);
  // Sent before the dump is written: measuring cannot finish until the writer closes the pipe, so
  // the second poll is bound to come after this cancel.
  std::move(channel.first).send();
  if (fd >= 0) write_dump_and_close(fd);
  upload.join();
  // Checked only after the join: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable would terminate the process.
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "cancelled");
  // The exact compressed size is not fixed here, so this is a rough lower bound: 100004 / 100 =
  // 1000 bytes. The total is stored before the second poll and the phase after it, hence a set
  // total with the phase still at connecting.
  EXPECT_GT(progress_.bytes_total->load(), dump_.size() / 100);
  EXPECT_EQ(progress_.bytes_sent->load(), 0u);
  EXPECT_EQ(progress_.phase->load(), UploadPhase::connecting());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MinidumpUploadTest, DroppedSenderIsNoCancel) {
  TestHttpServer server;
  std::optional<CancelReceiver> receiver;
  {
    // The inner scope destroys the sender while the receiver, moved out into the optional, lives
    // on.
    auto channel = make_cancel_channel();
    receiver.emplace(std::move(channel.second));
  }
  // Confirms the state under test: the upload stops only for CancelPoll::Cancelled, so a vanished
  // sender lets it go on.
  EXPECT_EQ(receiver->poll(), CancelPoll::SenderGone);
  const Status status =
      upload_minidump(context_for(server.port()), event_id_, progress_, *receiver, std::nullopt);
  EXPECT_TRUE(status) << status.error().joined();
}

struct EarlyFailure {
  const char* name;
  std::optional<std::string> dump_path;  // "<missing>" stands for a file that is not there
  std::string error;
};

void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.name; }

class MinidumpEarlyFailure : public MinidumpUploadTest,
                             public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(MinidumpEarlyFailure, FailsBeforeAnyCounterMoves) {
  TestHttpServer server;
  CrashContext context = context_for(server.port());
  context.dump_path = GetParam().dump_path;
  // An absent path compares unequal to both markers and so stays absent, which is what the
  // "no_dump_path" row needs.
  if (context.dump_path == "<missing>") context.dump_path = dir_.file("missing.dmp");
  if (context.dump_path == "<dir>") context.dump_path = dir_.path();
  const Status status = upload(context);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), GetParam().error);
  EXPECT_EQ(progress_.bytes_total->load(), 0u);
  EXPECT_EQ(progress_.bytes_sent->load(), 0u);
  EXPECT_EQ(progress_.phase->load(), UploadPhase::connecting());
  EXPECT_TRUE(server.requests().empty());
}

// The two I/O rows fail at different steps. A missing file fails in open (error 2), while a
// directory can be opened read-only on Linux and fails only when it is read (error 21), inside the
// measuring. Both come before the total is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinidumpEarlyFailure,
    ::testing::Values(EarlyFailure{"no_dump_path", std::nullopt, "no dump path"},
                      EarlyFailure{"missing_file", "<missing>",
                                   "No such file or directory (os error 2)"},
                      EarlyFailure{"directory", "<dir>", "Is a directory (os error 21)"}),
    vamu::testing::RowName());

// The endpoint is derived only after the body is built and the phase is Uploading.
TEST_F(MinidumpUploadTest, DsnWithoutHostFailsAfterUploadingBegan) {
  // Port 1 is never contacted: the DSN is replaced on the next line, and the upload fails before a
  // client is created.
  CrashContext context = context_for(1);
  context.dsn = "mailto:key@h.example";
  const Status status = upload(context);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "missing host in DSN");
  EXPECT_GT(progress_.bytes_total->load(), dump_.size() / 100);
  EXPECT_EQ(progress_.bytes_sent->load(), 0u);
  EXPECT_EQ(progress_.phase->load(), UploadPhase::uploading());
}

TEST_F(MinidumpUploadTest, EmptyDumpAndNonUtf8FileName) {
  TestHttpServer server;
  CrashContext context = context_for(server.port());
  // The byte 0xFF occurs in no valid UTF-8 text, yet Linux accepts it in a file name. The dump is
  // therefore opened under its real name and sent under the fallback name.
  context.dump_path = dir_.file("bad\xff.dmp");
  testing::write_file(*context.dump_path, "");
  const Status status = upload(context);
  ASSERT_TRUE(status) << status.error().joined();
  const auto request = server.requests().at(0);
  const auto parts = testing::split_multipart(*request.header("Content-Type"), request.body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].filename, "crash.dmp.gz");
  EXPECT_EQ(testing::gunzip(parts[1].payload), "");
  // Header, an empty deflate stream and a zero trailer.
  EXPECT_EQ(parts[1].payload.substr(parts[1].payload.size() - 8), std::string(8, '\0'));
}

// A file whose size fstat does not know (0 for /proc files) is still read whole.
TEST_F(MinidumpUploadTest, ReadsFilesBeyondTheirStatSize) {
  TestHttpServer server;
  CrashContext context = context_for(server.port());
  // The command line of the test process itself, which does not change between the measuring pass,
  // the sending pass and the comparison below.
  context.dump_path = "/proc/self/cmdline";
  const Status status = upload(context);
  ASSERT_TRUE(status) << status.error().joined();
  const auto request = server.requests().at(0);
  const auto parts = testing::split_multipart(*request.header("Content-Type"), request.body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].filename, "cmdline.gz");
  const std::string expected = testing::read_file("/proc/self/cmdline");
  // Guards the comparison that follows, which would prove nothing if both sides were empty.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(testing::gunzip(parts[1].payload), expected);
}

TEST_F(MinidumpUploadTest, ShutdownTimeoutRoadReturnsTheEventIdItSent) {
  TestHttpServer server;
  // This entry point makes its own id, progress and cancel channel, so the fixture's progress_
  // tells nothing here and the checks rely on the request the server received.
  const auto id = upload_shutdown_timeout(context_for(server.port(), CrashMode::ShutdownTimeout));
  ASSERT_TRUE(id) << id.error().joined();
  ASSERT_EQ(id->size(), 32u);
  const auto request = server.requests().at(0);
  const auto parts = testing::split_multipart(*request.header("Content-Type"), request.body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(parts[0].payload.find("\"event_id\":\"" + *id + "\""), std::string::npos);
  EXPECT_NE(parts[0].payload.find("\"report_type\":\"shutdown_timeout\""), std::string::npos);
}

// The monitor waits for its own upload 30 s at most, then publishes without it.
TEST_F(MinidumpUploadTest, ShutdownTimeoutRoadGivesUpOnASilentServiceAfterThirtySeconds) {
  TestHttpServer server(ServerMode::NeverAnswer);
  const auto started = std::chrono::steady_clock::now();
  const auto id = upload_shutdown_timeout(context_for(server.port(), CrashMode::ShutdownTimeout));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "error sending request for url (" + endpoint(server.port()) + ")");
  // The window around the 30 s limit allows a little timer slack below and a slow machine above.
  // The test really waits that long.
  EXPECT_GE(elapsed, std::chrono::milliseconds(29500));
  EXPECT_LE(elapsed, std::chrono::seconds(36));
}

TEST_F(MinidumpUploadTest, ShutdownTimeoutRoadPassesErrorsOn) {
  RefusingPort port;
  const auto id = upload_shutdown_timeout(context_for(port.port(), CrashMode::ShutdownTimeout));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "error sending request for url (" + endpoint(port.port()) + ")");
}

// The memory this process now holds for data (VmData), in bytes; 0 when unknown.
std::uint64_t data_in_use() {
  // The line reads like "VmData:    2048 kB". Adding 7 steps over "VmData:", strtoull skips the
  // blanks and stops at " kB", and the factor 1024 turns 2048 into 2097152 bytes.
  const std::string status = testing::read_file("/proc/self/status");
  const std::size_t at = status.find("VmData:");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + 7, nullptr, 10) * 1024;
}

// A dump of 320 MiB (most of it compressible, 4 MiB of it not) sent by a process whose memory
// for data may grow by no more than 96 MiB: the upload succeeds, and the file part the service
// decompresses is the dump file.
TEST_F(MinidumpUploadTest, ALargeDumpIsSentUnderAMemoryLimit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory, which no data limit admits";
#endif
  const std::string path = dir_.file("20240501-110000.dmp");
  {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    // A fixed seed gives the same file on every run.
    std::mt19937 gen(7);
    std::string piece(1 << 20, '\0');
    ASSERT_TRUE(write_all(fd.get(), "MDMP"));
    for (int i = 0; i < 320; ++i) {
      // True for i = 0, 80, 160 and 240: four pieces of 1 MiB of random bytes, which gzip cannot
      // shrink.
      if (i % 80 == 0) {
        for (auto& c : piece) c = static_cast<char>(gen());
      } else {
        // Cut down to one byte, the product repeats every 256 bytes, so these pieces compress
        // well. For i = 3 the bytes run 0, 3, 6, and so on.
        for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>((k % 4096) * i);
      }
      ASSERT_TRUE(write_all(fd.get(), piece));
    }
  }
  TestHttpServer server;
  CrashContext context = context_for(server.port());
  context.dump_path = path;
  // The limit is set in a child so that it does not bind the test process, which runs the server
  // and later holds the decompressed dump and the file in memory.
  const auto out = testing::run_in_child({}, [&] {
    // The limit is counted from what the child already holds, plus 96 MiB. The dump is more than
    // three times that allowance, so an upload that loaded it whole would fail.
    const std::uint64_t limit = data_in_use() + (96 << 20);
    const rlimit data{limit, limit};
    if (data_in_use() == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) {
      std::printf("cannot limit the memory for data");
      return;
    }
    auto [sender, receiver] = make_cancel_channel();
    // Compressing and sending 320 MiB may take longer than the default 30 s, so the time-out is
    // raised.
    const Status status = upload_minidump(context, event_id_, UploadProgress::fresh(), receiver,
                                          std::chrono::seconds(120));
    // The child reports through its standard output, which the parent compares with "sent"; an
    // error text therefore appears in the parent's failure message.
    std::printf("%s", status ? "sent" : status.error().joined().c_str());
  });
  ASSERT_EQ(out.out, "sent") << "exit status " << out.exit_status << "\n" << out.err;
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  const auto parts = testing::split_multipart(*request.header("Content-Type"), request.body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].filename, "20240501-110000.dmp.gz");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both strings, some 320 MiB
  // each, on a mismatch.
  EXPECT_TRUE(testing::gunzip(parts[1].payload) == testing::read_file(path))
      << "the service's file is not the dump";
}

struct FileNameCase {
  const char* label;
  std::string path;
  std::string name;
};

void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.label; }

// dump_part_file_name only looks at the text of the path, so these cases need neither the server
// nor a dump file.
class DumpPartFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(DumpPartFileName, LastComponentOrFallback) {
  EXPECT_EQ(dump_part_file_name(GetParam().path), GetParam().name);
}

// "/a/b/" loses its trailing slash and yields "b". "/" is kept by the size check in the stripping
// loop, leaves an empty name after its slash and so falls back, as do ".." and the empty path. The
// Chinese name is valid UTF-8 and passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpPartFileName,
    ::testing::Values(FileNameCase{"AbsolutePath", "/a/b/20240501-100000.dmp",
                                   "20240501-100000.dmp"},
                      FileNameCase{"BareName", "x.dmp", "x.dmp"},
                      FileNameCase{"ChineseName", "/a/\xE5\xB4\xA9.dmp", "\xE5\xB4\xA9.dmp"},
                      FileNameCase{"NotUtf8FallsBack", "/a/b\xff.dmp", "crash.dmp"},
                      FileNameCase{"TrailingSlashGivesTheDirectory", "/a/b/", "b"},
                      FileNameCase{"RootFallsBack", "/", "crash.dmp"},
                      FileNameCase{"ParentFallsBack", "/a/..", "crash.dmp"},
                      FileNameCase{"EmptyFallsBack", "", "crash.dmp"}),
    vamu::testing::RowName());

}  // namespace
}  // namespace vamu
