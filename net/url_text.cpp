// Percent-encode sets and UTF-8 repair for the URL parser.
#include "net/url_text.h"

namespace vamu {
namespace {

bool in_set(unsigned char c, PercentEncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      return in_set(c, PercentEncodeSet::Query) || c == '\'';
    case PercentEncodeSet::Path:
      return in_set(c, PercentEncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
      return in_set(c, PercentEncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

}  // namespace

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vamu
