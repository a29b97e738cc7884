// Writing and reading the crash-context text.
#include "crash_context/crash_context_json.h"

#include <array>
#include <optional>

#include "crash_context/operation_info_json.h"
#include "json/reader.h"
#include "json/writer.h"

namespace vamu {

namespace {

// Turns a crash-context record into pretty-printed JSON and reads such text back. Writing appends
// members to a json::Object in the order they are to appear and hands it to the JSON writer.
// Reading gives the field table to json::Reader, which calls back with a field's position in that
// table, and a switch stores the value in the record. The tables, the switch and the enumerations
// have to stay in step: a name's index is the value of its enumerator, and a field's index is its
// case label.
constexpr std::array<std::string_view, 3> kModeNames = {"crash", "panic", "shutdown_timeout"};
constexpr std::array<std::string_view, 3> kStateNames = {"collecting", "ready", "failed"};

using json::Presence;

// Declared order; the array form follows it. Optionals written as null must be present in the
// array form; those left out when absent may be missing there too.
constexpr json::FieldSpec kFields[] = {
    {"mode", Presence::Required},
    {"message", Presence::Nullable},
    {"location", Presence::Nullable},
    {"backtrace", Presence::Nullable},
    {"event_id", Presence::Nullable},
    {"app_pid", Presence::Defaulted},
    {"trace_id", Presence::Defaulted},
    {"span_id", Presence::Defaulted},
    {"operation", Presence::Defaulted},
    {"release_channel", Presence::Defaulted},
    {"machine_id", Presence::Required},
    {"app_path", Presence::Required},
    {"app_version", Presence::Required},
    {"telemetry_enabled", Presence::Required},
    {"dump_path", Presence::Nullable},
    {"dsn", Presence::Required},
    {"timestamp", Presence::Required},
    {"state", Presence::Defaulted},
    {"failure_reason", Presence::Defaulted},
    // Added after the array form was fixed at the 19 fields above.
    {"since_boot_ns", Presence::ObjectOnly},
};
// The record name turns up in error texts, as in "expected struct CrashContext with 19 elements";
// the 19 leaves out the one ObjectOnly field.
constexpr json::RecordSpec kSpec{"CrashContext", kFields};

// For the Nullable fields, whose key stays in the text when the value is absent; add_if serves
// those whose key goes too.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Unwraps a reader's result into a field of the record. On an error the field keeps its earlier
// value and the error goes to the caller, so a case of read_field can be a single return.
template <class T>
Status store(Result<T> value, T& out) {
  if (!value) return fail(std::move(value).error());
  out = std::move(*value);
  return {};
}

// A null or a number read by `read` (a member of json::Reader, such as read_u32).
template <class T, class ReadNumber>
Status read_optional_number(json::Reader& reader, ReadNumber read, std::optional<T>& out) {
  // Three outcomes: an error ends the read, true means a null was there and the field becomes
  // absent, false leaves the value for the number reader.
  auto null = reader.read_null();
  if (!null) return fail(std::move(null).error());
  if (*null) {
    out.reset();
    return {};
  }
  auto value = (reader.*read)();
  if (!value) return fail(std::move(value).error());
  out = *value;
  return {};
}

// `field` is the position in kFields, counted from 0: "dsn" is entry 15 and lands in case 15. A
// field put into the middle of the table shifts the labels after it.
Status read_field(json::Reader& r, std::size_t field, CrashContext& c) {
  switch (field) {
    case 0: {
      auto mode = r.read_variant(kModeNames);
      if (!mode) return fail(std::move(mode).error());
      // The variant arrives as an index into kModeNames, so "panic" gives 1, which is cast to the
      // enumerator.
      c.mode = static_cast<CrashMode>(*mode);
      return {};
    }
    case 1:
      return store(r.read_optional_string(), c.message);
    case 2:
      return store(r.read_optional_string(), c.location);
    case 3:
      return store(r.read_optional_string(), c.backtrace);
    case 4:
      return store(r.read_optional_string(), c.event_id);
    case 5:
      return read_optional_number(r, &json::Reader::read_u32, c.app_pid);
    case 6:
      return store(r.read_optional_string(), c.trace_id);
    case 7:
      return store(r.read_optional_string(), c.span_id);
    case 8:
      return read_optional_operation_info(r, c.operation);
    case 9:
      return store(r.read_optional_string(), c.release_channel);
    case 10:
      return store(r.read_string(), c.machine_id);
    case 11:
      return store(r.read_string(), c.app_path);
    case 12:
      return store(r.read_string(), c.app_version);
    case 13:
      return store(r.read_bool(), c.telemetry_enabled);
    case 14:
      return store(r.read_optional_string(), c.dump_path);
    case 15:
      return store(r.read_string(), c.dsn);
    case 16:
      return store(r.read_string(), c.timestamp);
    case 17: {
      // Null is not accepted here, unlike in the optional fields: a missing state keeps the
      // default, but "state": null is an error.
      auto state = r.read_variant(kStateNames);
      if (!state) return fail(std::move(state).error());
      c.state = static_cast<CrashState>(*state);
      return {};
    }
    case 18:
      return store(r.read_optional_string(), c.failure_reason);
    default:
      // Position 19, since_boot_ns. A field appended to kFields needs a case of its own, or its
      // value would be stored here.
      return read_optional_number(r, &json::Reader::read_u64, c.since_boot_ns);
  }
}

}  // namespace

std::string_view crash_mode_json_name(CrashMode mode) {
  // at() throws std::out_of_range for a value past the table instead of reading beyond it.
  return kModeNames.at(static_cast<std::size_t>(mode));
}

std::string_view crash_state_json_name(CrashState state) {
  return kStateNames.at(static_cast<std::size_t>(state));
}

std::string serialize_crash_context(const CrashContext& c) {
  json::Object o;
  auto add = [&](std::string_view key, json::Value v) {
    o.push_back(json::Member{std::string(key), std::move(v)});
  };
  auto add_if = [&](std::string_view key, const std::optional<std::string>& text) {
    if (text) add(key, json::Value(*text));
  };
  add("mode", json::Value(crash_mode_json_name(c.mode)));
  add("message", optional_text(c.message));
  add("location", optional_text(c.location));
  add("backtrace", optional_text(c.backtrace));
  add("event_id", optional_text(c.event_id));
  // Asks whether a value is held, not what it is, so a pid of 0 is still written.
  if (c.app_pid) add("app_pid", json::Value(*c.app_pid));
  add_if("trace_id", c.trace_id);
  add_if("span_id", c.span_id);
  if (c.operation) {
    json::Object op;
    op.push_back(json::Member{"command", json::Value(c.operation->command)});
    if (c.operation->operation_id) {
      op.push_back(json::Member{"operation_id", json::Value(*c.operation->operation_id)});
    }
    if (c.operation->replay_id) {
      op.push_back(json::Member{"replay_id", json::Value(*c.operation->replay_id)});
    }
    add("operation", json::Value(std::move(op)));
  }
  add_if("release_channel", c.release_channel);
  add("machine_id", json::Value(c.machine_id));
  add("app_path", json::Value(c.app_path));
  add("app_version", json::Value(c.app_version));
  add("telemetry_enabled", json::Value(c.telemetry_enabled));
  add("dump_path", optional_text(c.dump_path));
  add("dsn", json::Value(c.dsn));
  add("timestamp", json::Value(c.timestamp));
  // Written in every state, though the reader would take a missing one as Ready.
  add("state", json::Value(crash_state_json_name(c.state)));
  add_if("failure_reason", c.failure_reason);
  if (c.since_boot_ns) add("since_boot_ns", json::Value(*c.since_boot_ns));
  return json::write_pretty(json::Value(std::move(o)));
}

Result<CrashContext> parse_crash_context(std::string_view bytes) {
  return json::read_document(bytes, [](json::Reader& r) -> Result<CrashContext> {
    CrashContext context;  // state Ready unless the text says otherwise
    // Fills `context` in place, in whatever order the keys come; fields without a callback keep
    // their initial values.
    auto read = r.read_record(kSpec, [&](std::size_t f) { return read_field(r, f, context); });
    if (!read) return fail(std::move(read).error());
    return context;
  });
}

}  // namespace vamu
