// The part of the WHATWG URL standard that DSNs and endpoints need: parsing an absolute
// URL (no base) with the standard's normalisation, and its serialisation. Failures carry
// the parser's fixed error texts ("empty host", "invalid port number", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vamu {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialised host: a lower-case ASCII domain, dotted IPv4, "[v6]" or an opaque host.
  // Absent for URLs without an authority; empty for an empty host (file:///x, foo:///x).
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // only an explicit, non-default port
  bool opaque_path = false;           // true: path[0] is the whole opaque path
  std::vector<std::string> path;      // segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The serialised URL, as the standard's href.
  std::string href() const;
  // The path as serialised: "/a/b", or the opaque path.
  std::string path_text() const;

  bool operator==(const Url&) const = default;
};

// Parses `input` as an absolute URL. Fails with the parser's text: "relative URL without a
// base", "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6
// address", "invalid domain character", "invalid international domain name" or "URLs more
// than 4 GB are not supported".
Result<Url> parse_url(std::string_view input);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace vamu
