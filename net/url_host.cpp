// Host parsing: the standard's host parser, with ICU's UTS #46 for domains that need IDNA.
#include "net/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "net/url_text.h"

namespace vamu {
namespace {

// Checks the host text of a URL and brings it to one serialised form. parse_url_host picks the
// route: brackets lead to the IPv6 parser and serialiser, a non-special scheme to an opaque host
// that is merely checked and encoded, and everything else to the domain route. There the text is
// percent-decoded, converted to ASCII, checked for forbidden characters and, if its last label
// looks numeric, parsed as IPv4. That order matters, because decoding and conversion can produce
// characters and digits that the later steps have to see.
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

// The percent sign is absent from this set because an opaque host may carry escapes;
// is_forbidden_domain_char adds it for domains, which have been decoded by then.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns -1 for anything that isn't a hex digit, so callers test the sign before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- IPv6 ----

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  // The index of the next piece to fill. It also counts the "::" itself as one piece, so a "::"
  // stands for at least one zero piece and eight written pieces leave no room for it.
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    // A leading colon is valid only as half of "::".
    if (at(p + 1) != ':') return fail(std::string(kInvalidIpv6));
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(std::string(kInvalidIpv6));
    if (at(p) == ':') {
      if (compress) return fail(std::string(kInvalidIpv6));
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    // Stops after four digits; a fifth one is then neither a dot, a colon nor the end, and fails
    // below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(std::string(kInvalidIpv6));
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // they are read again as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return fail(std::string(kInvalidIpv6));
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail(std::string(kInvalidIpv6));
          }
        }
        if (at(p) < '0' || at(p) > '9') return fail(std::string(kInvalidIpv6));
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail(std::string(kInvalidIpv6));
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail(std::string(kInvalidIpv6));
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(std::string(kInvalidIpv6));
      // The inner loop ran to the end of the input, so an IPv4 tail can only come last.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a piece that isn't there. With "1::" the second colon
      // is still unread at this point, so that form passes.
      if (at(p) == -1) return fail(std::string(kInvalidIpv6));
    } else if (at(p) != -1) {
      return fail(std::string(kInvalidIpv6));
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // The pieces written after "::" move to the end of the address and the zeros they swap with
    // fill the gap. For "::1", compress is 1 and piece is 2, so the one swap exchanges pieces 1
    // and 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return fail(std::string(kInvalidIpv6));
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means that a lone zero piece isn't shortened, and the strict comparison below
  // keeps the first of equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one colon has already been written, so one more completes the "::".
      // For 1:0:0:2:0:0:0:3 the run at index 4 wins and the result is "[1:0:0:2::3]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----

// One dotted part: decimal, 0x-hex or 0-octal. Values above 2^32 saturate, which is
// enough for every range check below.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefixes choose the radix: "0x10" is 16 and "010" is 8, while a lone "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // Only the prefix was there: "0x" counts as zero, whereas an empty part was refused above.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    // A digit outside the radix makes the part invalid, so "08" has no value.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // The cap is applied at every digit, so the 64-bit value can't wrap on long input. It lies
    // above 2^32, the largest limit parse_ipv4 uses, so a capped number is still rejected there.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  // The parts are views into text and must not outlive it. There is always at least one, even for
  // empty text, so callers may use back() unchecked.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    // One trailing dot is ignored, so "1.2.3.4." is still treated as an address.
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kInvalidIpv4));
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return fail(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(std::string(kInvalidIpv4));
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(std::string(kInvalidIpv4));
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
         "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---- domains ----

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A "%" without two hex digits after it is copied as it is. Decoding runs once: "%2541"
    // becomes "%41", and its percent sign is later refused as a domain character.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_ace_label(std::string_view domain) {
  for (std::string_view label : split(domain, '.')) {
    // The prefix is compared without case, since "XN--" marks an A-label as well. Such labels must
    // go through ICU to be validated even though they are plain ASCII.
    if (ascii_lower(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

// UTS #46 as the URL standard asks for it: non-transitional, joiners and bidi checked,
// no STD3 rules, no DNS lengths, no hyphen checks. Opened once and never closed: a worker
// may still be parsing when the process leaves.
const UIDNA* uts46() {
  // The initialiser runs once, also with several threads. If opening fails, the null result is
  // kept and every later domain that needs IDNA is refused.
  static const UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    const UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &error);
    return U_SUCCESS(error) ? opened : nullptr;
  }();
  return idna;
}

// The errors UTS #46 reports that the URL standard turns off (CheckHyphens and
// VerifyDnsLength false).
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Domain to ASCII. A domain of ASCII labels none of which is an A-label is only
// lower-cased; anything else goes through UTS #46 ToASCII whole.
Result<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain) && !has_ace_label(domain)) return ascii_lower(domain);
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return fail(std::string(kInvalidIdn));
  }
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // ICU reports the length it needs, so the second attempt gets a buffer of that size plus
      // one; a second overflow counts as a failure.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // An empty result is refused too: a domain made up of characters that the mapping removes has
    // nothing left.
    if (U_FAILURE(error) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length <= 0) {
      return fail(std::string(kInvalidIdn));
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail(std::string(kInvalidIdn));
}

}  // namespace

// Takes the host without its port, brackets included. The special flag selects between a domain
// and an opaque host; an empty opaque host is allowed and stays empty, while an empty domain is an
// error.
Result<std::string> parse_url_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail(std::string(kInvalidIpv6));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return serialize_ipv6(*address);
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        return fail(std::string(kInvalidDomainChar));
      }
    }
    return percent_encode(input, PercentEncodeSet::C0Control);
  }
  if (input.empty()) return fail("empty host");
  // Decoded bytes need not be valid UTF-8, so they are repaired before the conversion.
  const std::string domain = utf8::lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Checked after decoding and conversion, so a separator hidden in an escape is found: "a%2Fb"
  // has become "a/b" and is refused.
  for (char c : *ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return fail(std::string(kInvalidDomainChar));
    }
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace vamu
