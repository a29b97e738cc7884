// The crash service's endpoint URL for one upload kind, derived from the DSN.
#pragma once

#include <string_view>

#include "base/error.h"
#include "net/url.h"

namespace vamu {

// The two upload kinds, as the path words of their endpoints.
inline constexpr std::string_view kMinidumpKind = "minidump";
inline constexpr std::string_view kEnvelopeKind = "envelope";

// "<scheme>://<host[:port]>/api/<project>/<kind>/?sentry_key=<user name>" for `dsn`.
// Fails with the URL parser's text, "missing host in DSN" or "missing project id in DSN".
Result<Url> dsn_endpoint(std::string_view dsn, std::string_view kind);

}  // namespace vamu
