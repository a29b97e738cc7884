// The dump-less event and its envelope, posted to the "envelope" endpoint.
#include "vamu-reporter/src/upload/envelope.h"

#include "json/writer.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "vamu-reporter/src/upload/endpoint.h"
#include "vamu-reporter/src/upload/event_id.h"
#include "vamu-reporter/src/upload/event_value.h"

namespace vamu {

std::string build_fallback_event_json(const CrashContext& context, std::string_view event_id,
                                      const CpuContext& cpu) {
  json::Value event = build_event_value(context, event_id, cpu);
  event.set("platform", "native");
  if (const json::Value* tags = event.find("tags"); tags == nullptr || !tags->as_object()) {
    event.set("tags", json::Object{});
  }
  // Members are looked up again after every set: a set may move the others.
  if (context.mode == CrashMode::ShutdownTimeout) {
    event.find("tags")->set("report_type", "shutdown_timeout_no_dump");
  } else {
    event.set("level", "fatal");
    event.find("tags")->set("report_type", "panic_no_dump");
    if (json::Value* fingerprint = event.find("fingerprint")) {
      if (json::Array* elements = fingerprint->as_array(); elements && !elements->empty()) {
        (*elements)[0] = "rust-panic-no-dump";
      }
    }
  }
  return json::write_compact(event, json::KeyOrder::Ascending);
}

std::string build_envelope(std::string_view event_id, std::string_view sent_at,
                           std::string_view event_json) {
  const json::Value header{json::Object{{"event_id", event_id}, {"sent_at", sent_at}}};
  const json::Value item{
      json::Object{{"length", json::Value::from_unsigned(event_json.size())}, {"type", "event"}}};
  std::string envelope = json::write_compact(header, json::KeyOrder::AsStored);
  envelope += '\n';
  envelope += json::write_compact(item, json::KeyOrder::AsStored);
  envelope += '\n';
  envelope += event_json;
  return envelope;
}

Result<std::string> upload_fallback_event(const CrashContext& context) {
  std::string event_id = new_event_id();
  const std::string event = build_fallback_event_json(context, event_id, cpu_context());
  const std::string envelope = build_envelope(event_id, context.timestamp, event);
  auto endpoint = dsn_endpoint(context.dsn, kEnvelopeKind);
  if (!endpoint) return fail(endpoint.error());
  auto client = HttpClient::create({.timeout = kFallbackEventTimeout});
  if (!client) return fail(client.error());
  auto status = client->post(*endpoint, "application/x-sentry-envelope", envelope);
  if (!status) return fail(status.error());
  if (*status < 200 || *status > 299) {
    return fail("fallback event upload failed with status " + status_display(*status));
  }
  return event_id;
}

}  // namespace vamu
