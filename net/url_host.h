// Host parsing of the URL parser: IPv4 and IPv6 addresses, domains (lower-cased, IDNA to
// ASCII) and opaque hosts, each returned in its serialised form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vamu {

// Parses the host text of a URL (`input` is valid UTF-8, not yet percent-decoded).
// `special` is true for the special schemes, whose hosts are domains or IP addresses.
// Returns the serialised host ("[...]" for IPv6), or fails with "empty host", "invalid
// IPv4 address", "invalid IPv6 address", "invalid domain character" or "invalid
// international domain name".
Result<std::string> parse_url_host(std::string_view input, bool special);

}  // namespace vamu
