// The reader's properties under arbitrary input: skipping and the generic read accept the same
// texts with the same errors, written values read back equal, and typed reads never crash.
#include "json/fuzz/reader_properties.h"

#include <array>
#include <optional>

#include "json/reader.h"
#include "json/writer.h"

namespace vamu::fuzz {

namespace {

constexpr std::array<std::string_view, 3> kKinds = {"alpha", "beta", "gamma_delta"};

// The order matters: read_record hands read_inner the position in this array, so 0 is "name" and 1
// is "note".
constexpr json::FieldSpec kInnerFields[] = {{"name", json::Presence::Required},
                                            {"note", json::Presence::Defaulted}};
constexpr json::RecordSpec kInner{"Inner", kInnerFields};

// The positions here are the case numbers in read_outer: "kind" is 0 and "state" is 5, and both
// are read as a variant, while "inner" at 4 falls to the default case. Moving an entry means
// moving its case as well.
constexpr json::FieldSpec kOuterFields[] = {
    {"kind", json::Presence::Required},   {"text", json::Presence::Nullable},
    {"count", json::Presence::Defaulted}, {"flag", json::Presence::Required},
    {"inner", json::Presence::Defaulted}, {"state", json::Presence::Defaulted},
};
constexpr json::RecordSpec kOuter{"Outer", kOuterFields};

Status read_inner(json::Reader& r) {
  return r.read_record(kInner, [&](std::size_t i) -> Status {
    if (i == 0) {
      auto s = r.read_string();
      if (!s) return fail(s.error());
      return {};
    }
    auto s = r.read_optional_string();
    if (!s) return fail(s.error());
    return {};
  });
}

Status read_outer(json::Reader& r) {
  return r.read_record(kOuter, [&](std::size_t i) -> Status {
    switch (i) {
      case 0:
      case 5: {
        auto v = r.read_variant(kKinds);
        if (!v) return fail(v.error());
        return {};
      }
      case 1: {
        auto v = r.read_optional_string();
        if (!v) return fail(v.error());
        return {};
      }
      case 2: {
        // read_null consumes a null if one comes next and otherwise leaves the cursor on the
        // value, so the number can be read right after it.
        auto null = r.read_null();
        if (!null) return fail(null.error());
        if (*null) return {};
        auto v = r.read_u32();
        if (!v) return fail(v.error());
        return {};
      }
      case 3: {
        auto v = r.read_bool();
        if (!v) return fail(v.error());
        return {};
      }
      default: {
        auto null = r.read_null();
        if (!null) return fail(null.error());
        if (*null) return {};
        return read_inner(r);
      }
    }
  });
}

bool is_recursion_error(const Error& e) {
  return e.message().rfind("recursion limit exceeded", 0) == 0;
}

}  // namespace

std::string check_reader_properties(std::string_view input) {
  // parse_value runs here with its default depth limit while skip_value has none. A text refused
  // for its depth alone may therefore be skipped without error, which is why recursion errors are
  // left out of the comparison below.
  const auto value = json::parse_value(input);
  const auto skipped = json::read_document(input, [](json::Reader& r) { return r.skip_value(); });

  if (value) {
    if (!skipped) return "skip refused a text the value read accepts: " + skipped.error().joined();
    for (const auto& text :
         {json::write_compact(*value, json::KeyOrder::AsStored), json::write_pretty(*value)}) {
      const auto again = json::parse_value(text);
      if (!again) return "written value does not read back: " + again.error().joined();
      // Both the compact text in stored order and the pretty text must give back an equal value,
      // so number digits, string escapes and member order have to survive writing.
      if (!(*again == *value)) return "written value reads back different: " + text;
    }
    // Ascending order may move members, so this text is required to read back but is not compared
    // with the original value.
    const auto sorted = json::parse_value(json::write_compact(*value, json::KeyOrder::Ascending));
    if (!sorted) return "sorted value does not read back: " + sorted.error().joined();
  } else if (!is_recursion_error(value.error())) {
    if (skipped) return "skip accepted a text the value read refuses: " + value.error().joined();
    // Error equality takes in the position within the message: both paths must stop at the same
    // byte, not just for the same reason.
    if (!(skipped.error() == value.error())) {
      return "skip and value read disagree: " + skipped.error().joined() + " / " +
             value.error().joined();
    }
  }

  // Typed reads only have to end with a value or an error.
  const auto record = json::read_document(input, [](json::Reader& r) { return read_outer(r); });
  // The outcome of the typed read is free, since most inputs do not fit kOuter. A failure must
  // still carry a message.
  if (!record && record.error().message().empty()) return "typed read failed without a text";
  return "";
}

}  // namespace vamu::fuzz
