// Escaping and the pretty and compact forms of a generic value.
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace vamu::json {

// Turns a value into text by appending to one string. write_value chooses by kind and hands
// containers to write_object and write_array, which call it again for their contents, passing the
// key order down. The indent argument carries both form and depth: -1 means compact and stays -1
// at every level, while 0 and up is the current level of the pretty form.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast and be taken for
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the pending run of ordinary bytes in one go; start is the first byte not yet written.
    // For a"b, the quotation mark at i = 1 flushes "a" and moves start to 2.
    out.append(text, start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // If the last byte was escaped, start equals the size and this adds nothing.
  out.append(text, start, std::string_view::npos);
  out += '"';
}

// Appends nothing when the value is not a number.
void append_number(std::string& out, const Value& number) {
  if (const auto* u = number.as_unsigned()) {
    out += std::to_string(*u);
  } else if (const auto* i = number.as_signed()) {
    out += std::to_string(*i);
  } else if (const auto* f = number.as_float()) {
    if (!std::isfinite(*f)) {
      out += "null";
      return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *f);
    const std::string_view text(buf, ec == std::errc() ? end - buf : 0);
    out += text;
    // Keeps a float from reading back as an integer: 1.0 comes from to_chars as "1" and becomes
    // "1.0", while "1e+300" already has its mark.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
}

namespace {

void write_value(std::string& out, const Value& v, KeyOrder order, int indent);

void newline(std::string& out, int indent) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void write_object(std::string& out, const Object& object, KeyOrder order, int indent) {
  if (object.empty()) {
    out += "{}";
    return;
  }
  // Sorting pointers leaves the stored object untouched and copies no member.
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const auto& m : object) members.push_back(&m);
  if (order == KeyOrder::Ascending) {
    // std::string compares as unsigned bytes.
    std::sort(members.begin(), members.end(),
              [](const Member* a, const Member* b) { return a->key < b->key; });
  }
  const int inner = indent < 0 ? -1 : indent + 1;
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    newline(out, inner);
    append_quoted(out, members[i]->key);
    out += indent < 0 ? ":" : ": ";
    write_value(out, members[i]->value, order, inner);
  }
  // Back at the outer level, so the closing brace lines up with the line that opened the object.
  newline(out, indent);
  out += '}';
}

void write_array(std::string& out, const Array& array, KeyOrder order, int indent) {
  if (array.empty()) {
    out += "[]";
    return;
  }
  const int inner = indent < 0 ? -1 : indent + 1;
  out += '[';
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) out += ',';
    newline(out, inner);
    write_value(out, array[i], order, inner);
  }
  newline(out, indent);
  out += ']';
}

void write_value(std::string& out, const Value& v, KeyOrder order, int indent) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += *v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float:
      append_number(out, v);
      return;
    case Value::Kind::String:
      append_quoted(out, *v.as_string());
      return;
    case Value::Kind::Array:
      write_array(out, *v.as_array(), order, indent);
      return;
    case Value::Kind::Object:
      write_object(out, *v.as_object(), order, indent);
      return;
  }
}

}  // namespace

std::string write_compact(const Value& value, KeyOrder order) {
  std::string out;
  write_value(out, value, order, -1);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, KeyOrder::AsStored, 0);
  return out;
}

}  // namespace vamu::json
