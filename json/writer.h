// The JSON writer: the one string escaping routine every JSON text of the program uses, and
// the pretty (two-space indentation) and compact forms of a generic value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace vamu::json {

// Appends `text` in double quotation marks. Escapes the quotation mark, the backslash and the
// control characters U+0000..U+001F (\b \t \n \f \r, the others as \u00xx with lower-case
// hexadecimal digits); everything else, DEL and non-ASCII included, is copied byte for byte.
void append_quoted(std::string& out, std::string_view text);

// Key order of objects in the output.
enum class KeyOrder : std::uint8_t {
  AsStored,   // the order the members were added
  Ascending,  // ascending order of the keys' bytes, at every depth
};

// No whitespace between tokens. Cannot fail.
std::string write_compact(const Value& value, KeyOrder order);
// Two spaces per level, one member or element a line, ": " after keys, "{}" and "[]" for
// empty containers, no line feed after the last line. Members as stored. Cannot fail.
std::string write_pretty(const Value& value);

// A number as written: unsigned and signed integers in decimal, floats in the shortest form
// that reads back (with ".0" when it would otherwise read as an integer), non-finite as null.
void append_number(std::string& out, const Value& number);

}  // namespace vamu::json
