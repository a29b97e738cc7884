// The strict JSON reader every record reader of the program builds on, and the generic
// value read. Errors are one line: the message, then " at line L column C", where L counts the
// line feeds before the point where reading stopped plus one and C counts the bytes of that
// line up to and including the byte where it stopped (0 before any byte of the line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "json/value.h"

namespace vamu::json {

// Nesting limit of the generic value read: deeper arrays or objects fail.
inline constexpr int kDefaultMaxDepth = 127;

// How a record field may be left out.
enum class Presence : std::uint8_t {
  Required,    // object form: "missing field `key`"; array form: the element must be there
  Nullable,    // object form: absent when the key is missing; array form: must be there
  Defaulted,   // may be missing in both forms
  ObjectOnly,  // may be missing in the object form; no element of the array form, whose length
               // was fixed before the field was added (such fields come last)
};

struct FieldSpec {
  std::string_view key;
  Presence presence;
};

// A record's shape: its name (texts say "struct <name>") and its fields in declared order,
// which is also the order of the array form.
struct RecordSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

// Reads one input front to back. Every read consumes one value (with the whitespace before
// it) or fails with the exact error text; after a failure the reader must not be used again.
class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  // A record in object form (keys in any order, unknown keys skipped with their values at any
  // depth, a repeated known key refused as soon as it is read, required keys checked in
  // declared order once "}" has been read) or array form (the fields in declared order).
  // `read_field(i)` must read the value of field i at the cursor. Any other value fails with
  // "invalid type: X, expected struct <name>".
  Status read_record(const RecordSpec& spec, const std::function<Status(std::size_t)>& read_field);

  // A JSON string; another value fails with "invalid type: X, expected <expected>".
  Result<std::string> read_string(std::string_view expected = "a string");
  // null (consumed, gives nullopt) or read_string.
  Result<std::optional<std::string>> read_optional_string(std::string_view expected = "a string");
  // true when a null was consumed; false when another value follows (nothing consumed but
  // whitespace). Fails only on a misspelt null.
  Result<bool> read_null();
  // true or false; otherwise "invalid type: X, expected a boolean".
  Result<bool> read_bool();
  // An integer 0..4294967295; "invalid value: integer `N`, expected u32" for other integers,
  // "invalid type: X, expected u32" for anything else.
  Result<std::uint32_t> read_u32();
  // An integer 0..18446744073709551615, with the texts of read_u32 naming "u64".
  Result<std::uint64_t> read_u64();
  // A unit variant, given as a string or as an object of one member whose value is null;
  // returns its index in `names`. Unknown names fail with "unknown variant `S`, expected ...".
  Result<std::size_t> read_variant(std::span<const std::string_view> names);
  // Skips one well-formed value of any nesting depth (no recursion).
  Status skip_value();
  // One generic value; arrays and objects nested deeper than max_depth fail with
  // "recursion limit exceeded". A key given twice keeps its first place and its last value.
  Result<Value> read_value(int max_depth = kDefaultMaxDepth);
  // Succeeds when only whitespace is left; otherwise "trailing characters".
  Status finish();

  // Byte offset of the cursor.
  std::size_t offset() const { return pos_; }

 private:
  std::optional<unsigned char> peek_ws();
  Error error_at(std::string_view message) const;
  Error peek_error(std::string_view message) const;
  Status parse_ident(std::string_view rest);
  struct Number;
  Result<Number> parse_number();
  Result<std::string> parse_string_body();
  Status parse_escape(std::string& out);
  Status parse_unicode_escape(std::string& out);
  Result<std::uint16_t> decode_hex_escape();
  Error invalid_type_here(std::string_view expected);
  Status object_colon();
  Result<bool> next_element(bool& first);
  Result<std::optional<std::string>> next_key(bool& first);
  Status end_seq();
  Error after_map_error(std::string_view message);
  Error after_seq_error(std::string_view message);
  Result<std::string> read_variant_name();
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<Value> walk(bool build, int max_depth);

  std::string_view in_;
  std::size_t pos_ = 0;
};

// Runs `read` over the whole input; only whitespace may follow what it read.
template <class F>
auto read_document(std::string_view input, F&& read) -> decltype(read(std::declval<Reader&>())) {
  Reader reader(input);
  auto result = read(reader);
  if (!result) return result;
  if (auto end = reader.finish(); !end) return tl::unexpected(std::move(end).error());
  return result;
}

// One whole document as a generic value (see Reader::read_value).
Result<Value> parse_value(std::string_view input, int max_depth = kDefaultMaxDepth);

}  // namespace vamu::json
