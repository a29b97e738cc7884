// The strict JSON reader: tokens, typed values, records in object and array form, skipping and
// the generic value read. Positions follow "where reading stopped": error_at reports the byte
// just consumed, peek_error the byte just looked at.
#include "json/reader.h"

#include <charconv>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "json/messages.h"

namespace vamu::json {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit; decode_hex_escape relies on that to tell a bad digit
// from zero.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a decimal number text (already known to be well-formed) that the double conversion
// found out of range is too large (true) or too small (false): the decimal exponent of its
// first significant digit decides.
bool overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long int_digits = 0;
  long long lead = 0;
  bool found = false;
  for (; i < text.size() && is_digit(text[i]); ++i, ++int_digits) {
    if (!found && text[i] != '0') {
      found = true;
      lead = int_digits;  // index among the integer digits; fixed up below
    }
  }
  // Turns the index from the left into a power of ten: in "123" the 1 has index 0 of 3 digits, so
  // lead becomes 2.
  if (found) lead = int_digits - 1 - lead;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (long long j = 0; i < text.size() && is_digit(text[i]); ++i, ++j) {
      if (!found && text[i] != '0') {
        found = true;
        // The first digit after the point has weight -1: in "0.001" the 1 is found at j = 2 and
        // lead becomes -3.
        lead = -(j + 1);
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Accumulation stops once the exponent reaches 1,000,000,000, so a very long exponent cannot
      // overflow the long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // "1e400" gives 0 + 400 and is too large; "0.001e-400" gives -3 - 400 and is too small.
  return lead + exponent > 0;
}

std::string struct_expected(const RecordSpec& spec) { return "struct " + std::string(spec.name); }

}  // namespace

// A number token after parsing. kind tells which of u, i and f holds the value, and the other two
// stay zero. wide_integer is set only together with Float and points into the input text, so a
// Number must not outlive that input.
struct Reader::Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // The text of a number written without fraction or exponent that no 64-bit integer holds
  // ("-0" and integers beyond 64 bits): its value is kept as a double, but it is still an
  // integer and is described with its own digits.
  std::string_view wide_integer = {};

  std::string describe() const {
    switch (kind) {
      case Kind::Unsigned:
        return msg::describe_unsigned(u);
      case Kind::Signed:
        return msg::describe_signed(i);
      case Kind::Float:
        break;
    }
    // Without this branch 18446744073709551616 would be reported as a floating point number
    // although it was written as an integer.
    if (!wide_integer.empty()) return "integer `" + std::string(wide_integer) + "`";
    return msg::describe_float(f);
  }
  Value value() const {
    switch (kind) {
      case Kind::Unsigned:
        return Value(u);
      case Kind::Signed:
        return Value(i);
      case Kind::Float:
        break;
    }
    // Integers beyond 64 bits arrive here too and become doubles, possibly rounded; "-0" becomes
    // -0.0, which keeps its sign.
    return Value(f);
  }
};

// Moves the cursor past whitespace and looks at the next byte without consuming it. At the end of
// the input it gives nullopt, which compares unequal to any byte, so tests such as peek_ws() ==
// ']' need no separate end check.
std::optional<unsigned char> Reader::peek_ws() {
  while (pos_ < in_.size() && is_ws(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  if (pos_ == in_.size()) return std::nullopt;
  return static_cast<unsigned char>(in_[pos_]);
}

namespace {
Error positioned(std::string_view input, std::size_t index, std::string_view message) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error(std::string(message) + " at line " + std::to_string(line) + " column " +
               std::to_string(index - line_start));
}
}  // namespace

Error Reader::error_at(std::string_view message) const { return positioned(in_, pos_, message); }

Error Reader::peek_error(std::string_view message) const {
  // The cap matters at the end of the input, where there is no byte to look at: the position then
  // stays at the last byte.
  return positioned(in_, std::min(in_.size(), pos_ + 1), message);
}

// Checks the remaining letters of null, true or false; the caller has already consumed the first
// one and passes the rest, such as "ull".
Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == in_.size()) return fail(error_at(msg::kEofValue));
    // The byte is consumed before it is compared, so error_at points at the letter that did not
    // match.
    if (in_[pos_++] != expected) return fail(error_at(msg::kExpectedIdent));
  }
  return {};
}

// Expects the cursor on "-" or a digit, which the callers check first. The syntax is scanned by
// hand and the conversion comes afterwards, because from_chars would stop quietly at a malformed
// tail. Integers that fit become Unsigned or Signed; everything else becomes a double.
Result<Reader::Number> Reader::parse_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (in_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ == in_.size()) return fail(error_at(msg::kEofValue));
  const auto first = static_cast<unsigned char>(in_[pos_++]);
  if (first == '0') {
    // A leading zero must stand alone: "01" is refused at the 1, while "0", "0.5" and "0e1" go on.
    if (pos_ < in_.size() && is_digit(in_[pos_])) return fail(peek_error(msg::kInvalidNumber));
  } else if (is_digit(first)) {
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  } else {
    return fail(error_at(msg::kInvalidNumber));
  }
  bool is_float = false;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (pos_ == in_.size()) return fail(peek_error(msg::kEofValue));
    if (!is_digit(in_[pos_])) return fail(peek_error(msg::kInvalidNumber));
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ == in_.size()) return fail(error_at(msg::kEofValue));
    if (!is_digit(in_[pos_++])) return fail(error_at(msg::kInvalidNumber));
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  const std::string_view text = in_.substr(start, pos_ - start);
  Number n{Number::Kind::Float};
  if (!is_float) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // 2^63 is the magnitude of the smallest int64, one more than the largest positive int64.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    const bool fits = ec == std::errc() && end == digits.data() + digits.size();
    if (fits && !negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = magnitude;
      return n;
    }
    // Zero is excluded so that "-0" falls through to the double, which can hold the sign.
    // -9223372036854775808 still fits here; -9223372036854775809 does not and becomes a double as
    // well.
    if (fits && magnitude != 0 && magnitude <= kMinMagnitude) {
      n.kind = Number::Kind::Signed;
      // The smallest value is set directly, since its magnitude does not fit an int64 and could
      // not be cast and negated like the others.
      n.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
      return n;
    }
    // "-0" or an integer beyond 64 bits: a double holds its value, its text describes it.
    n.wide_integer = text;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.f);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same code, so overflows decides: "1e400"
    // is an error, while "-1e-400" is accepted as -0.0.
    if (overflows(text)) return fail(error_at(msg::kNumberOutOfRange));
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return fail(error_at(msg::kInvalidNumber));  // cannot happen for the syntax checked above
  }
  return n;
}

// Reads the four hex digits after a backslash and "u". With fewer than four bytes left, the cursor
// goes to the end, so the error is placed there as an unfinished string.
Result<std::uint16_t> Reader::decode_hex_escape() {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    return fail(error_at(msg::kEofString));
  }
  int n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(static_cast<unsigned char>(in_[pos_ + k]));
    if (h < 0) ok = false;
    n = (n << 4) | (h < 0 ? 0 : h);
  }
  // All four bytes are consumed even if one is no hex digit, so the error position lies after the
  // group and not at the bad digit.
  pos_ += 4;
  if (!ok) return fail(error_at(msg::kInvalidEscape));
  return static_cast<std::uint16_t>(n);
}

// Decodes one escape, or two when the first is a leading surrogate, and appends the code point as
// UTF-8. A surrogate without its partner is refused, because a lone one has no valid UTF-8 form.
Status Reader::parse_unicode_escape(std::string& out) {
  auto first = decode_hex_escape();
  if (!first) return fail(std::move(first).error());
  const std::uint32_t n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error_at(msg::kLoneLeadingSurrogate));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    utf8::append(out, n1);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ == in_.size()) return fail(error_at(msg::kEofString));
    if (in_[pos_++] != expected) return fail(error_at(msg::kUnexpectedEndOfHexEscape));
  }
  auto second = decode_hex_escape();
  if (!second) return fail(std::move(second).error());
  const std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error_at(msg::kLoneLeadingSurrogate));
  // Each half carries ten bits. For D83D and DE00: 0x3D shifted by 10 is 0xF400, with 0x200 it is
  // 0xF600, and adding 0x10000 gives U+1F600.
  utf8::append(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

// Called with the backslash already consumed; appends the decoded character to out and leaves the
// cursor after the escape.
Status Reader::parse_escape(std::string& out) {
  if (pos_ == in_.size()) return fail(error_at(msg::kEofString));
  switch (in_[pos_++]) {
    case '"':
      out += '"';
      break;
    case '\\':
      out += '\\';
      break;
    case '/':
      out += '/';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return fail(error_at(msg::kInvalidEscape));
  }
  return {};
}

// Called with the opening quote consumed; on success the cursor stands after the closing one.
// Plain bytes are copied in whole runs, and the loop stops at a quote, a backslash or a control
// character.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == in_.size()) return fail(error_at(msg::kEofString));
    const char c = in_[pos_];
    out.append(in_.substr(start, pos_ - start));
    // The stopping byte is consumed before it is judged, so an error about a control character
    // points at that character.
    ++pos_;
    if (c == '"') {
      // Validity is judged on the whole decoded text, once the closing quote is read.
      if (!utf8::is_valid(out)) return fail(error_at(msg::kInvalidUnicode));
      return out;
    }
    if (c != '\\') return fail(error_at(msg::kControlCharacter));
    if (auto s = parse_escape(out); !s) return fail(std::move(s).error());
    // The next run begins after the escape; keeping the old start would copy the raw escape text
    // into the result.
    start = pos_;
  }
}

// Builds the error for a value of the wrong kind, with the cursor on its first byte. Scalars are
// read in full, so the position lies after them, and a malformed one gives its own syntax error
// instead: "tru1" where a string is expected yields "expected ident". Arrays and objects are named
// without being entered, so their position stays before the bracket.
Error Reader::invalid_type_here(std::string_view expected) {
  const unsigned char c = pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : 0;
  std::string found;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return std::move(s).error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return std::move(s).error();
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return std::move(s).error();
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return std::move(s).error();
      found = msg::describe_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return std::move(n).error();
        found = n->describe();
        break;
      }
      return peek_error(msg::kExpectedValue);
  }
  return error_at(msg::invalid_type(found, expected));
}

Status Reader::object_colon() {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofObject));
  if (*c != ':') return fail(peek_error(msg::kExpectedColon));
  ++pos_;
  return {};
}

// Moves to the next array element: true leaves the cursor on it, false leaves it on the closing
// bracket, which end_seq consumes. first starts as true and is cleared by the first element. A
// comma directly after "[" also gives true, so the read of the element meets that comma and has to
// refuse it.
Result<bool> Reader::next_element(bool& first) {
  auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofList));
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    ++pos_;
    c = peek_ws();
    if (!c) return fail(peek_error(msg::kEofValue));
    if (*c == ']') return fail(peek_error(msg::kTrailingComma));
    return true;
  }
  if (!first) return fail(peek_error(msg::kExpectedListCommaOrEnd));
  first = false;
  return true;
}

// Gives the next member's decoded key with the cursor before the colon, or an empty optional at
// the closing brace. The brace stays unread, so the caller must step over it.
Result<std::optional<std::string>> Reader::next_key(bool& first) {
  auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofObject));
  if (*c == '}') return std::optional<std::string>();
  if (*c == ',' && !first) {
    ++pos_;
    // c is read again so that the checks below judge the byte after the comma, including the end
    // of the input.
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail(peek_error(msg::kExpectedObjectCommaOrEnd));
  }
  if (!c) return fail(peek_error(msg::kEofValue));
  if (*c == '}') return fail(peek_error(msg::kTrailingComma));
  if (*c != '"') return fail(peek_error(msg::kKeyMustBeString));
  ++pos_;
  auto key = parse_string_body();
  if (!key) return fail(std::move(key).error());
  return std::optional<std::string>(std::move(*key));
}

// Closes an array whose expected elements have been read. Anything but the bracket is an error:
// one more element counts as trailing characters, while a comma right before the bracket is a
// trailing comma.
Status Reader::end_seq() {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofList));
  if (*c == ']') {
    ++pos_;
    return {};
  }
  if (*c == ',') {
    ++pos_;
    if (peek_ws() == ']') return fail(peek_error(msg::kTrailingComma));
  }
  return fail(peek_error(msg::kTrailingCharacters));
}

// A record-level error (duplicate or missing field, wrong length) is placed where reading
// stands once the enclosing closing bracket, if it comes next, has been read.
Error Reader::after_map_error(std::string_view message) {
  if (peek_ws() == '}') ++pos_;
  return error_at(message);
}

Error Reader::after_seq_error(std::string_view message) {
  if (peek_ws() == ']') ++pos_;
  return error_at(message);
}

// Reads a record from an object, by key, or from an array, by position. read_field gets the index
// into spec.fields with the cursor at the value and must consume exactly that value. It is not
// called for absent fields, so their defaults must be in place beforehand.
Status Reader::read_record(const RecordSpec& spec,
                           const std::function<Status(std::size_t)>& read_field) {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofValue));
  const std::size_t n = spec.fields.size();
  if (*c == '[') {
    ++pos_;
    // The array form ends before the first ObjectOnly field; fields after that one take no array
    // place, whatever their own presence is.
    std::size_t in_array = 0;
    while (in_array < n && spec.fields[in_array].presence != Presence::ObjectOnly) ++in_array;
    bool first = true;
    for (std::size_t i = 0; i < in_array; ++i) {
      auto present = next_element(first);
      if (!present) return fail(std::move(present).error());
      if (!*present) {
        // The bracket has not been consumed, so next_element gives false again for the following
        // fields and each is tested in turn. Only Defaulted fields may be absent here. For a
        // record with six array places whose second field is Nullable, an array of one element
        // fails with "invalid length 1".
        if (spec.fields[i].presence == Presence::Defaulted) continue;
        return fail(after_seq_error(msg::invalid_length(
            i, struct_expected(spec) + " with " + std::to_string(in_array) + " elements")));
      }
      if (auto s = read_field(i); !s) return s;
    }
    return end_seq();
  }
  if (*c == '{') {
    ++pos_;
    std::vector<bool> seen(n, false);
    bool first = true;
    for (;;) {
      auto key = next_key(first);
      if (!key) return fail(std::move(key).error());
      if (!*key) break;
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (spec.fields[i].key == **key) {
          index = i;
          break;
        }
      }
      // Tested before the colon and value are read, so a repeated key fails even if its second
      // value is malformed. Unknown keys are not tracked and may repeat.
      if (index < n && seen[index]) return fail(after_map_error(msg::duplicate_field(**key)));
      if (auto s = object_colon(); !s) return s;
      if (index == n) {
        // The value of an unknown key is dropped, but it must still be valid JSON.
        if (auto s = skip_value(); !s) return s;
        continue;
      }
      seen[index] = true;
      if (auto s = read_field(index); !s) return s;
    }
    ++pos_;  // the "}" that ended the members
    for (std::size_t i = 0; i < n; ++i) {
      // Nullable and Defaulted fields may both be absent in the object form. With several Required
      // ones absent, the first in spec order is reported.
      if (spec.fields[i].presence == Presence::Required && !seen[i]) {
        return fail(error_at(msg::missing_field(spec.fields[i].key)));
      }
    }
    return {};
  }
  return fail(invalid_type_here(struct_expected(spec)));
}

Result<std::string> Reader::read_string(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofValue));
  if (*c != '"') return fail(invalid_type_here(expected));
  ++pos_;
  return parse_string_body();
}

// False means that no null comes next, which includes the end of the input; the following read
// reports that case. Once an "n" is seen the word must be null, and anything else is an error.
Result<bool> Reader::read_null() {
  if (peek_ws() != 'n') return false;
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return fail(std::move(s).error());
  return true;
}

Result<std::optional<std::string>> Reader::read_optional_string(std::string_view expected) {
  auto null = read_null();
  if (!null) return fail(std::move(null).error());
  if (*null) return std::optional<std::string>();
  auto s = read_string(expected);
  if (!s) return fail(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

Result<bool> Reader::read_bool() {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofValue));
  if (*c == 't' || *c == 'f') {
    ++pos_;
    // c is a copy of the first letter, so it still tells the two words apart after the cursor has
    // moved.
    if (auto s = parse_ident(*c == 't' ? "rue" : "alse"); !s) return fail(std::move(s).error());
    return *c == 't';
  }
  return fail(invalid_type_here("a boolean"));
}

Result<std::uint32_t> Reader::read_u32() {
  auto n = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return fail(std::move(n).error());
  // The cast loses nothing, because read_unsigned has already refused values above the u32
  // maximum.
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint64_t> Reader::read_u64() {
  return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Integers outside 0 to max give "invalid value"; numbers with a fraction or exponent give
// "invalid type", even when they are whole: "1e3" is described as floating point `1000.0`.
Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofValue));
  if (*c != '-' && !is_digit(*c)) return fail(invalid_type_here(expected));
  auto n = parse_number();
  if (!n) return fail(std::move(n).error());
  switch (n->kind) {
    case Number::Kind::Unsigned:
      if (n->u <= max) return n->u;
      return fail(error_at(msg::invalid_value(n->describe(), expected)));
    case Number::Kind::Signed:
      return fail(error_at(msg::invalid_value(n->describe(), expected)));
    case Number::Kind::Float:
      break;
  }
  if (!n->wide_integer.empty()) {
    // "-0" is the integer zero; any other integer here lies beyond 64 bits.
    if (n->wide_integer == "-0") return std::uint64_t{0};
    return fail(error_at(msg::invalid_value(n->describe(), expected)));
  }
  return fail(error_at(msg::invalid_type(n->describe(), expected)));
}

Result<std::string> Reader::read_variant_name() {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofValue));
  if (*c != '"') return fail(invalid_type_here("variant identifier"));
  ++pos_;
  return parse_string_body();
}

// Accepts a name as a string or as an object with that one key and a null value, so "alpha" and
// {"alpha":null} give the same index into names. Names are compared exactly, including case.
Result<std::size_t> Reader::read_variant(std::span<const std::string_view> names) {
  const auto c = peek_ws();
  if (!c) return fail(peek_error(msg::kEofValue));
  if (*c != '"' && *c != '{') return fail(peek_error(msg::kExpectedValue));
  const bool in_object = *c == '{';
  if (in_object) ++pos_;
  auto name = read_variant_name();
  if (!name) return fail(std::move(name).error());
  std::size_t index = 0;
  while (index < names.size() && names[index] != *name) ++index;
  if (index == names.size()) return fail(error_at(msg::unknown_variant(*name, names)));
  if (!in_object) return index;
  if (auto s = object_colon(); !s) return fail(std::move(s).error());
  // The variant carries no data: its value must be null.
  const auto v = peek_ws();
  if (!v) return fail(peek_error(msg::kEofValue));
  if (*v != 'n') return fail(invalid_type_here("unit"));
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return fail(std::move(s).error());
  const auto end = peek_ws();
  if (!end) return fail(error_at(msg::kEofObject));
  // A second member ends here too: after the null, only the closing brace is accepted.
  if (*end != '}') return fail(error_at(msg::kExpectedValue));
  ++pos_;
  return index;
}

Status Reader::skip_value() {
  // A negative limit switches the depth check off. The Value that walk returns in this mode
  // carries no content and is dropped.
  auto v = walk(false, -1);
  if (!v) return fail(std::move(v).error());
  return {};
}

Result<Value> Reader::read_value(int max_depth) { return walk(true, max_depth); }

// Only whitespace may remain after the document's value; a second value or stray bytes are an
// error.
Status Reader::finish() {
  if (peek_ws()) return fail(peek_error(msg::kTrailingCharacters));
  return {};
}

// One loop for skipping and for building values, so both accept exactly the same texts.
// The open containers are kept on explicit stacks, never on the call stack.
Result<Value> Reader::walk(bool build, int max_depth) {
  // object selects the closing bracket and whether keys are read; first is true until the first
  // element or member, which is the one that takes no comma before it.
  struct Frame {
    bool object;
    bool first;
  };
  // A container under construction. key holds the member name already read until its value is
  // finished; nested objects have their own entry, so an inner key cannot overwrite an outer one.
  struct Building {
    Value container;
    std::string key;
    std::unordered_map<std::string, std::size_t> index;  // key -> member position
  };
  std::vector<Frame> frames;
  // Grows and shrinks in step with frames when build is set and stays empty otherwise, so back()
  // may be used only under build.
  std::vector<Building> built;

  // Places a finished value into the innermost open container.
  auto attach = [&](Value v) {
    Building& b = built.back();
    if (auto* array = b.container.as_array()) {
      array->push_back(std::move(v));
      return;
    }
    auto* object = b.container.as_object();
    // Small objects are searched in place; large ones get an index so that many members
    // cost no quadratic time.
    constexpr std::size_t kIndexFrom = 16;
    if (object->size() < kIndexFrom) {
      for (auto& m : *object) {
        // A repeated key keeps its first position and takes the last value: {"a":1,"b":2,"a":3}
        // gives a = 3, then b = 2.
        if (m.key == b.key) {
          m.value = std::move(v);
          return;
        }
      }
    } else {
      // The index is filled once, when a member arrives at an object that already holds 16. From
      // then on try_emplace adds every new key, so it stays complete.
      if (b.index.empty()) {
        for (std::size_t i = 0; i < object->size(); ++i) b.index.emplace((*object)[i].key, i);
      }
      // The current size is the position the new member gets from the push_back below. The key is
      // copied into the index, which leaves b.key intact for the move into the Member.
      auto [it, inserted] = b.index.try_emplace(b.key, object->size());
      if (!inserted) {
        (*object)[it->second].value = std::move(v);
        return;
      }
    }
    object->push_back(Member{std::move(b.key), std::move(v)});
  };

  for (;;) {
    // A value starts here.
    const auto c = peek_ws();
    if (!c) return fail(peek_error(msg::kEofValue));
    // The default Value stands for null, so the null case below only has to check the spelling.
    Value scalar;
    bool opened = false;
    switch (*c) {
      case 'n':
        ++pos_;
        if (auto s = parse_ident("ull"); !s) return fail(std::move(s).error());
        break;
      case 't':
      case 'f':
        ++pos_;
        if (auto s = parse_ident(*c == 't' ? "rue" : "alse"); !s) {
          return fail(std::move(s).error());
        }
        scalar = Value(*c == 't');
        break;
      case '"': {
        ++pos_;
        // The string is decoded when skipping as well, so bad escapes and invalid UTF-8 are
        // refused in both modes.
        auto s = parse_string_body();
        if (!s) return fail(std::move(s).error());
        if (build) scalar = Value(std::move(*s));
        break;
      }
      case '[':
      case '{':
        // frames.size() counts the containers already open. With max_depth 1, "[1]" passes and
        // "[[1]]" fails at the second bracket; with 0 no container is accepted. The sign is tested
        // first because a negative limit would turn into a huge number in the cast.
        if (max_depth >= 0 && frames.size() >= static_cast<std::size_t>(max_depth)) {
          return fail(peek_error(msg::kRecursionLimit));
        }
        ++pos_;
        frames.push_back(Frame{*c == '{', true});
        if (build) {
          built.push_back(Building{*c == '{' ? Value(Object{}) : Value(Array{}), {}, {}});
        }
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          auto n = parse_number();
          if (!n) return fail(std::move(n).error());
          if (build) scalar = n->value();
          break;
        }
        return fail(peek_error(msg::kExpectedValue));
    }
    if (!opened) {
      // With nothing open, the scalar is the whole value, and text after it is left for finish to
      // judge.
      if (frames.empty()) return scalar;
      if (build) attach(std::move(scalar));
    }

    // Close finished containers until the next value's place is found.
    for (;;) {
      // At least one container is open here: either it was just pushed, or a scalar was read
      // inside it. The reference ends with pop_back, so it is taken anew on each round.
      Frame& top = frames.back();
      auto next = peek_ws();
      const char close = top.object ? '}' : ']';
      if (!next) return fail(peek_error(top.object ? msg::kEofObject : msg::kEofList));
      // Tested before first and the comma, so empty containers close here. After a comma the
      // closing bracket is tested separately below and refused.
      if (*next == close) {
        ++pos_;
        frames.pop_back();
        Value done;
        if (build) {
          done = std::move(built.back().container);
          built.pop_back();
        }
        if (frames.empty()) return done;
        if (build) attach(std::move(done));
        // The closed container is itself a finished value of its parent, so the parent must now
        // see a comma or its own end: in "[[1]]" the second closing bracket is handled on the next
        // round.
        continue;
      }
      if (top.first) {
        // No comma is consumed for the first entry. In "[,1]" the comma stays under the cursor,
        // and the start of the outer loop refuses it with "expected value".
        top.first = false;
      } else if (*next == ',') {
        ++pos_;
        next = peek_ws();
        if (!top.object) {
          if (next == ']') return fail(peek_error(msg::kTrailingComma));
          break;  // an element follows (or the input ends: reported as a missing value)
        }
      } else {
        return fail(
            peek_error(top.object ? msg::kExpectedObjectCommaOrEnd : msg::kExpectedListCommaOrEnd));
      }
      if (!top.object) break;
      // A member: key and colon.
      if (!next) return fail(peek_error(msg::kEofValue));
      if (*next == '}') return fail(peek_error(msg::kTrailingComma));
      if (*next != '"') return fail(peek_error(msg::kKeyMustBeString));
      ++pos_;
      auto key = parse_string_body();
      if (!key) return fail(std::move(key).error());
      if (auto s = object_colon(); !s) return fail(std::move(s).error());
      // Kept until the outer loop has finished the value, when attach moves it into the new
      // member.
      if (build) built.back().key = std::move(*key);
      break;
    }
  }
}

Result<Value> parse_value(std::string_view input, int max_depth) {
  // The limit goes unchanged to walk, so a negative max_depth also lifts the nesting limit when a
  // Value is built.
  return read_document(input, [&](Reader& r) { return r.read_value(max_depth); });
}

}  // namespace vamu::json
