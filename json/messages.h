// The reader's one table of messages. Every error text the reader produces is built here;
// the position (" at line L column C") is added by the reader.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vamu::json::msg {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
// "missing field `<key>`"
std::string missing_field(std::string_view key);
// "duplicate field `<key>`"
std::string duplicate_field(std::string_view key);
// "unknown variant `<name>`, expected one of `a`, `b`, `c`" (or "`a` or `b`", "`a`").
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// Descriptions of a value found where another was expected.
std::string describe_string(std::string_view text);  // string "..." with escapes
std::string describe_float(double value);            // floating point `1000.0`
std::string describe_unsigned(unsigned long long value);
std::string describe_signed(long long value);

// Shortest digits that read back to the same double. Magnitudes from 1e-5 up to below 1e16
// in fixed notation, ".0" added when the text has no decimal point (1e3 gives 1000.0, -0.0
// gives -0.0); smaller and larger ones in exponent notation (1e16, 1e-7, -2.5e-300).
std::string shortest_float_text(double value);

}  // namespace vamu::json::msg
