// Texts of the reader's messages and of the value descriptions inside them.
#include "json/messages.h"

#include <charconv>
#include <cstdio>

namespace vamu::json::msg {
namespace {
// Decimal exponents of the shortest digits that are written in fixed notation.
constexpr int kFixedMinExponent = -5;
constexpr int kFixedMaxExponent = 15;
}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  out += "expected ";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) {
    return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  }
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(variants[i]) + "`";
  }
  return out;
}

std::string describe_string(std::string_view text) {
  // Quotation mark, backslash, tab, line feed and carriage return as backslash sequences;
  // other control characters are escaped too, so an error line never carries raw ones.
  std::string out = "string \"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string shortest_float_text(double value) {
  // The shortest digits come from the scientific form; the layout is ours: fixed notation
  // from 1e-5 up to below 1e16 (2^64 would otherwise need its exact 20 digits), exponent
  // notation outside that range.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";  // cannot happen: 64 bytes hold any double
  const std::string_view text(buf, end - buf);
  if (text.find_first_of("0123456789") == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  if (text[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const bool zero = digits == "0";
  if (!zero && (exponent < kFixedMinExponent || exponent > kFixedMaxExponent)) {
    // 1e16, 2.5e-300: one digit before the point, none after it when there is only one.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  } else if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  return out;
}

std::string describe_float(double value) {
  return "floating point `" + shortest_float_text(value) + "`";
}

std::string describe_unsigned(unsigned long long value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_signed(long long value) { return "integer `" + std::to_string(value) + "`"; }

}  // namespace vamu::json::msg
