// Readers of outside records under arbitrary input: what they accept is well-formed JSON, and a
// record read from any text writes and reads back unchanged.
#include "crash_context/fuzz/context_properties.h"

#include "crash_context/crash_context_json.h"
#include "crash_context/panic_metadata.h"
#include "json/reader.h"

namespace vamu::fuzz {

namespace {
// Deep enough for any input the fuzzer makes; skipped values may nest beyond the usual limit.
constexpr int kAnyDepth = 1 << 20;
}  // namespace

std::string check_context_properties(std::string_view input) {
  const bool well_formed = json::parse_value(input, kAnyDepth).has_value();

  const auto context = parse_crash_context(input);
  if (context) {
    if (!well_formed) return "crash context read from malformed JSON";
    const std::string text = serialize_crash_context(*context);
    const auto again = parse_crash_context(text);
    if (!again) return "written crash context does not read back: " + again.error().joined();
    if (!(*again == *context)) return "written crash context reads back different: " + text;
  } else if (context.error().message().empty()) {
    return "crash context refused without a text";
  }

  const auto panic = parse_panic_metadata(input);
  if (panic) {
    if (!well_formed) return "panic metadata read from malformed JSON";
  } else if (panic.error().message().empty()) {
    return "panic metadata refused without a text";
  }
  return "";
}

}  // namespace vamu::fuzz
