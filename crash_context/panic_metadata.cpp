// PanicMetadata: six optional fields; the first three must be present (maybe null) in the
// array form.
#include "crash_context/panic_metadata.h"

#include "crash_context/operation_info_json.h"
#include "json/reader.h"

namespace vamu {

namespace {

// Reads a whole message body as one record: the document reader runs the callback, and the record
// walk calls back with an index into this table for each field. Reordering the table means
// changing the index handling in the callback too.
constexpr json::FieldSpec kFields[] = {
    {"message", json::Presence::Nullable},   {"location", json::Presence::Nullable},
    {"backtrace", json::Presence::Nullable}, {"trace_id", json::Presence::Defaulted},
    {"span_id", json::Presence::Defaulted},  {"operation", json::Presence::Defaulted},
};
constexpr json::RecordSpec kSpec{"PanicMetadata", kFields};

}  // namespace

Result<PanicMetadata> parse_panic_metadata(std::string_view body) {
  return json::read_document(body, [](json::Reader& r) -> Result<PanicMetadata> {
    PanicMetadata m;
    auto read = r.read_record(kSpec, [&](std::size_t field) -> Status {
      // Must come before the table of texts, which has only five entries (0 to 4); `operation` is
      // index 5 and is a nested record, not a string.
      if (field == 5) return read_optional_operation_info(r, m.operation);
      std::optional<std::string>* texts[] = {&m.message, &m.location, &m.backtrace, &m.trace_id,
                                             &m.span_id};
      auto text = r.read_optional_string();
      if (!text) return fail(std::move(text).error());
      *texts[field] = std::move(*text);
      return {};
    });
    if (!read) return fail(std::move(read).error());
    return m;
  });
}

}  // namespace vamu
