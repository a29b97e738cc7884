// Display form of an HTTP status: "404 Not Found", "599 <unknown status code>".
#pragma once

#include <string>
#include <string_view>

namespace vamu {

// The standard reason phrase of `code`, or the empty view when it has none.
std::string_view reason_phrase(int code);

// The code, a space and its reason phrase, or "<unknown status code>".
std::string status_display(int code);

}  // namespace vamu
