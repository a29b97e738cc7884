// The dump-less event and its envelope: exact event changes per mode, the envelope read back
// by Python (header, item length, payload), and the upload to a real local server.
#include "vamu-reporter/src/upload/envelope.h"

#include <gtest/gtest.h>

#include "test_support/case_name.h"
#include "vamu-reporter/src/upload/event.h"
#include "vamu-reporter/src/upload/testing/upload_test_fixture.h"

namespace vamu {
namespace {

using testing::RefusingPort;
using testing::ServerMode;
using testing::TestHttpServer;
using testing::UploadFixture;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// What Python's json module makes of an envelope: header, item header, payload length.
struct ParsedEnvelope {
  std::string event_id, sent_at, type;
  long long length = -1;
  long long payload_bytes = -1;
  std::string payload;
};

ParsedEnvelope parse_with_python(const std::string& envelope) {
  testing::TempDir dir;
  testing::write_file(dir.file("envelope"), envelope);
  testing::write_file(dir.file("read.py"), R"PY(
import json, sys
data = open(sys.argv[1], "rb").read()
header_line, item_line, payload = data.split(b"\n", 2)
header = json.loads(header_line)
item = json.loads(item_line)
assert list(header) == ["event_id", "sent_at"], header
assert list(item) == ["length", "type"], item
json.loads(payload)
print(header["event_id"], header["sent_at"], item["type"], item["length"], len(payload))
)PY");
  const auto result =
      testing::run_command("python3 " + dir.file("read.py") + " " + dir.file("envelope") + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  ParsedEnvelope parsed;
  std::istringstream in(result.output);
  in >> parsed.event_id >> parsed.sent_at >> parsed.type >> parsed.length >> parsed.payload_bytes;
  parsed.payload = envelope.substr(envelope.find('\n', envelope.find('\n') + 1) + 1);
  return parsed;
}

CrashContext report(CrashMode mode) {
  CrashContext c;
  c.mode = mode;
  c.machine_id = "m-1";
  c.app_version = "2.0";
  c.timestamp = "2024-05-01T10:00:00Z";
  c.dsn = "https://k@h.example/42";
  c.state = CrashState::Failed;
  c.failure_reason = "dump failed";
  return c;
}

struct FallbackCase {
  const char* name;
  CrashContext context;
  // Exact members of the changed event, as they appear in its text.
  std::vector<std::string> contains;
  std::vector<std::string> lacks;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

std::vector<FallbackCase> fallback_cases() {
  std::vector<FallbackCase> cases;
  {
    auto c = report(CrashMode::Panic);
    c.message = "index 12 out of range";
    c.location = "src/a.rs:7:13";
    c.backtrace = "bt";
    cases.push_back({"panic_with_message_and_location",
                     c,
                     {"\"fingerprint\":[\"rust-panic-no-dump\",\"src/a.rs\",\"index N out of "
                      "range\"],\"level\":\"fatal\",\"message\":{\"formatted\":\"index 12 out of "
                      "range\"},\"platform\":\"native\",\"release\":",
                      "\"tags\":{\"panic_location\":\"src/a.rs:7:13\",\"report_type\":"
                      "\"panic_no_dump\"}",
                      "\"extra\":{\"panic_message\":\"index 12 out of range\",\"rust_backtrace\":"
                      "\"bt\"}"},
                     {}});
  }
  {
    auto c = report(CrashMode::Panic);
    cases.push_back({"panic_without_message_or_location",
                     c,
                     {"\"level\":\"fatal\",\"platform\":\"native\"",
                      "\"tags\":{\"report_type\":\"panic_no_dump\"}"},
                     {"fingerprint", "extra"}});
  }
  {
    auto c = report(CrashMode::ShutdownTimeout);
    c.location = "save_state";
    cases.push_back({"shutdown_timeout",
                     c,
                     {"\"fingerprint\":[\"vamu-shutdown-timeout\",\"save_state\"],\"level\":"
                      "\"error\",\"platform\":\"native\"",
                      "\"tags\":{\"report_type\":\"shutdown_timeout_no_dump\",\"shutdown_phase\":"
                      "\"save_state\"}"},
                     {"fatal"}});
  }
  return cases;
}

class FallbackEvent : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackEvent, ChangedMembers) {
  const std::string event = build_fallback_event_json(GetParam().context, kId, {});
  for (const auto& part : GetParam().contains) {
    EXPECT_NE(event.find(part), std::string::npos) << part << "\n in " << event;
  }
  for (const auto& part : GetParam().lacks) {
    EXPECT_EQ(event.find(part), std::string::npos) << part << "\n in " << event;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FallbackEvent, ::testing::ValuesIn(fallback_cases()),
                         vamu::testing::RowName());

TEST(FallbackEventWhole, PanicWithoutAnythingIsTheEventPlusFourChanges) {
  const CrashContext c = report(CrashMode::Panic);
  std::string expected = build_event_json(c, kId, {});
  // The plain event has no tags; the changed one adds level, platform and the one tag.
  expected.replace(expected.find("\"release\""), 0, "\"level\":\"fatal\",\"platform\":\"native\",");
  expected.replace(expected.find("\"timestamp\""), 0,
                   "\"tags\":{\"report_type\":\"panic_no_dump\"},");
  EXPECT_EQ(build_fallback_event_json(c, kId, {}), expected);
}

TEST(Envelope, ExactBytesAndPythonReadsThem) {
  const std::string event = "{\"a\":\"\xE5\xB4\xA9\"}";
  const std::string envelope = build_envelope(kId, "2024-05-01T10:00:00Z", event);
  EXPECT_EQ(envelope, std::string("{\"event_id\":\"") + kId +
                          "\",\"sent_at\":\"2024-05-01T10:00:00Z\"}\n{\"length\":11,\"type\":"
                          "\"event\"}\n" +
                          event);
  const ParsedEnvelope parsed = parse_with_python(envelope);
  EXPECT_EQ(parsed.event_id, kId);
  EXPECT_EQ(parsed.sent_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(parsed.type, "event");
  EXPECT_EQ(parsed.length, 11);
  EXPECT_EQ(parsed.payload_bytes, 11);
}

class FallbackUpload : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    context_ = context_for(0, CrashMode::Panic);
    context_.dump_path.reset();
    context_.message = "panicked at 3";
  }
  CrashContext context_;
};

TEST_F(FallbackUpload, PostsTheEnvelopeAndReturnsItsEventId) {
  TestHttpServer server(ServerMode::Answer, 202);
  CrashContext c = context_;
  c.dsn = "http://key@127.0.0.1:" + std::to_string(server.port()) + "/42";
  const auto id = upload_fallback_event(c);
  ASSERT_TRUE(id) << id.error().joined();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/envelope/?sentry_key=key");
  EXPECT_EQ(request.header_count("Content-Type"), 1u);
  EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
  const ParsedEnvelope parsed = parse_with_python(request.body);
  EXPECT_EQ(parsed.event_id, *id);
  EXPECT_EQ(parsed.sent_at, c.timestamp);
  EXPECT_EQ(parsed.length, parsed.payload_bytes);
  EXPECT_TRUE(request.body.ends_with("}"));
  EXPECT_NE(parsed.payload.find("\"event_id\":\"" + *id + "\""), std::string::npos);
  EXPECT_NE(parsed.payload.find("\"timestamp\":\"" + c.timestamp + "\""), std::string::npos);
  EXPECT_NE(parsed.payload.find("\"report_type\":\"panic_no_dump\""), std::string::npos);
}

struct FallbackFailure {
  int status;
  std::string error;
};

void PrintTo(const FallbackFailure& c, std::ostream* os) { *os << "status " << c.status; }

class FallbackStatus : public FallbackUpload,
                       public ::testing::WithParamInterface<FallbackFailure> {};

TEST_P(FallbackStatus, Non2xxFails) {
  TestHttpServer server(ServerMode::Answer, GetParam().status);
  CrashContext c = context_;
  c.dsn = "http://key@127.0.0.1:" + std::to_string(server.port()) + "/42";
  const auto id = upload_fallback_event(c);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FallbackStatus,
    ::testing::Values(
        FallbackFailure{413, "fallback event upload failed with status 413 Payload Too Large"},
        FallbackFailure{429, "fallback event upload failed with status 429 Too Many Requests"},
        FallbackFailure{503, "fallback event upload failed with status 503 Service Unavailable"},
        FallbackFailure{302, "fallback event upload failed with status 302 Found"}),
    [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// An accepting answer is enough: its body, stalled or cut short, is not waited for.
TEST_F(FallbackUpload, AcceptedWhateverTheBodyOfTheAnswer) {
  for (const ServerMode mode : {ServerMode::StalledBody, ServerMode::CutBody}) {
    TestHttpServer server(mode, 200);
    CrashContext c = context_;
    c.dsn = "http://key@127.0.0.1:" + std::to_string(server.port()) + "/42";
    const auto started = std::chrono::steady_clock::now();
    const auto id = upload_fallback_event(c);
    ASSERT_TRUE(id) << id.error().joined();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9))
        << "the answer's body was waited for";
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_NE(server.requests()[0].body.find("\"event_id\":\"" + *id + "\""), std::string::npos);
  }
}

// The envelope's own 10 s time-out ends a request that is never answered.
TEST_F(FallbackUpload, SilentServerTimesOutAfterTenSeconds) {
  TestHttpServer server(ServerMode::NeverAnswer);
  CrashContext c = context_;
  c.dsn = "http://key@127.0.0.1:" + std::to_string(server.port()) + "/42";
  const auto started = std::chrono::steady_clock::now();
  const auto id = upload_fallback_event(c);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "error sending request for url (" + endpoint(server.port(), "envelope") + ")");
  EXPECT_EQ(server.requests().size(), 1u);
  // Room above for a loaded machine; none of the other time-outs fits in it.
  EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
  EXPECT_LE(elapsed, std::chrono::seconds(13));
}

TEST_F(FallbackUpload, TransportFailuresAndBadDsn) {
  RefusingPort port;
  CrashContext c = context_;
  c.dsn = "http://key@127.0.0.1:" + std::to_string(port.port()) + "/42";
  auto id = upload_fallback_event(c);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(),
            "error sending request for url (" + endpoint(port.port(), "envelope") + ")");
  c.dsn = "https://key@h.example/";
  id = upload_fallback_event(c);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "missing project id in DSN");
}

}  // namespace
}  // namespace vamu
