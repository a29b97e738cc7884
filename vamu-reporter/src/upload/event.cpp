// Building the crash-service event from a report: release, user, message, contexts, tags,
// and the panic or shutdown-timeout grouping data with its size limits.
#include "vamu-reporter/src/upload/event.h"

#include "data_dirs/app_identifier.h"
#include "json/writer.h"
#include "vamu-reporter/src/upload/event_value.h"
#include "vamu-reporter/src/upload/utf8_text.h"

namespace vamu {
namespace {

// Fills one JSON object member by member from a crash context and a processor context, then writes
// it as compact text. Id, release, user and timestamp are set in every case; optional parts that
// are absent are left out, not written as null. Tags and contexts collect in side objects during
// the build and are attached at the end only if something was put in them. The crash mode picks
// the grouping data: a native crash gets no fingerprint here, while a panic or a shutdown timeout
// builds its own.
constexpr std::size_t kMessageBytes = 8192;
constexpr std::size_t kBacktraceBytes = 32768;
constexpr std::size_t kTagChars = 200;
constexpr std::size_t kFingerprintMessageChars = 500;

bool is_digit_run(std::string_view text) {
  // Empty text is not a run, so a location ending in a bare colon, such as "a.rs:120:", keeps its
  // whole text.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool present_non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Tabs and carriage returns at the ends stay. The result is a view into `text` and lives no longer
// than it.
std::string_view trim_spaces_and_line_feeds(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \n");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \n");
  return text.substr(begin, end - begin + 1);
}

json::Value cpu_object(const CpuObject& cpu) {
  json::Value object{json::Object{}};
  if (cpu.vendor) object.set("vendor", *cpu.vendor);
  if (cpu.brand) object.set("brand", *cpu.brand);
  // Family, model and stepping come from one signature, so they appear together or not at all.
  if (cpu.signature) {
    object.set("family", cpu.signature->family);
    object.set("model", cpu.signature->model);
    object.set("stepping", cpu.signature->stepping);
  }
  if (cpu.microcode) object.set("microcode", *cpu.microcode);
  return object;
}

}  // namespace

std::string_view strip_line_column(std::string_view location) {
  const std::size_t last = location.rfind(':');
  if (last == std::string_view::npos || !is_digit_run(location.substr(last + 1))) return location;
  const std::string_view before = location.substr(0, last);
  const std::size_t second = before.rfind(':');
  // The part before the last number is tested again, at most once: "a:1:2:3" loses ":3", then
  // ":2", and gives "a:1". In "C:\x.rs:5" the text after the drive colon is not digits, so only
  // ":5" goes.
  if (second == std::string_view::npos || !is_digit_run(before.substr(second + 1))) return before;
  return before.substr(0, second);
}

std::string blank_digit_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    // The N is written at the first digit of a run and the rest are dropped, so "300ms" gives
    // "Nms" and "0x1f" gives "NxNf".
    if (digit && !in_run) out += 'N';
    if (!digit) out += c;
    in_run = digit;
  }
  return out;
}

json::Value build_event_value(const CrashContext& context, std::string_view event_id,
                              const CpuContext& cpu) {
  json::Value event{json::Object{}};
  json::Value tags{json::Object{}};
  json::Value contexts{json::Object{}};

  event.set("event_id", event_id);
  event.set("release", std::string(app_identifier()) + "@" +
                           std::string(trim_spaces_and_line_feeds(context.app_version)));
  event.set("user", json::Object{{"id", context.machine_id}});
  event.set("timestamp", context.timestamp);

  if (present_non_empty(context.release_channel)) {
    event.set("environment", *context.release_channel);
    tags.set("release.channel", *context.release_channel);
  }
  // Only presence is tested, so an empty message still yields an empty "formatted". A native crash
  // sends its message whole; the other modes cut it to the byte limit.
  if (context.message) {
    const std::string_view formatted = context.mode == CrashMode::Crash
                                           ? std::string_view(*context.message)
                                           : truncate_bytes(*context.message, kMessageBytes);
    event.set("message", json::Object{{"formatted", formatted}});
  }
  // One id without the other adds no trace.
  if (context.trace_id && context.span_id) {
    contexts.set("trace",
                 json::Object{{"trace_id", *context.trace_id}, {"span_id", *context.span_id}});
  }
  if (!cpu.cpu.empty()) contexts.set("cpu", cpu_object(cpu.cpu));
  for (const auto& [key, text] : cpu.tags) tags.set(key, text);

  if (context.mode == CrashMode::ShutdownTimeout) {
    // In this mode the location field holds the shutdown phase. The fingerprint and the tag share
    // the same cut text, so they cannot disagree.
    const std::string_view phase =
        present_non_empty(context.location) ? std::string_view(*context.location) : "unknown";
    const std::string_view cut = truncate_chars(phase, kTagChars);
    event.set("fingerprint", json::Array{"vamu-shutdown-timeout", cut});
    event.set("level", "error");
    tags.set("report_type", "shutdown_timeout");
    tags.set("shutdown_phase", cut);
  } else if (context.mode == CrashMode::Panic &&
             (present_non_empty(context.message) || present_non_empty(context.location))) {
    json::Array fingerprint{"{{ default }}"};
    if (context.location) {
      const std::string_view stripped = strip_line_column(*context.location);
      // Stripping comes before the cut, so the limit is spent on the path alone. A location such
      // as ":3:4" strips to nothing and adds no element.
      if (!stripped.empty()) fingerprint.emplace_back(truncate_chars(stripped, kTagChars));
    }
    if (present_non_empty(context.message)) {
      // The limit counts characters of the original message, before runs shrink to one N. Messages
      // that differ only in their numbers, such as "index 12" and "index 15", give the same
      // element.
      fingerprint.emplace_back(
          blank_digit_runs(truncate_chars(*context.message, kFingerprintMessageChars)));
    }
    event.set("fingerprint", std::move(fingerprint));
    if (present_non_empty(context.location)) {
      // Unlike the fingerprint, the tag keeps line and column, unless the cut removes them.
      tags.set("panic_location", truncate_chars(*context.location, kTagChars));
    }
    json::Value extra{json::Object{}};
    if (present_non_empty(context.message)) {
      extra.set("panic_message", truncate_bytes(*context.message, kMessageBytes));
    }
    if (present_non_empty(context.backtrace)) {
      extra.set("rust_backtrace", truncate_bytes(*context.backtrace, kBacktraceBytes));
    }
    // Stays empty when a panic has only a location, without message or backtrace text.
    if (!extra.as_object()->empty()) event.set("extra", std::move(extra));
  }

  if (context.operation) {
    tags.set("command", context.operation->command);
    if (context.operation->operation_id) tags.set("operation_id", *context.operation->operation_id);
    if (context.operation->replay_id) tags.set("replayId", *context.operation->replay_id);
  }
  if (!tags.as_object()->empty()) event.set("tags", std::move(tags));
  if (!contexts.as_object()->empty()) event.set("contexts", std::move(contexts));
  return event;
}

std::string build_event_json(const CrashContext& context, std::string_view event_id,
                             const CpuContext& cpu) {
  // Keys are sorted on writing, so the order of the set calls above does not affect the text.
  return json::write_compact(build_event_value(context, event_id, cpu), json::KeyOrder::Ascending);
}

}  // namespace vamu
