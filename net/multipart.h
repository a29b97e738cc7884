// The multipart/form-data body of a minidump upload: the event JSON as the field "sentry"
// and the gzip-compressed dump as the file field "upload_file_minidump".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vamu {

inline constexpr std::string_view kMultipartBoundary = "----VamuReporterBoundary7x9k2m4p";

// "multipart/form-data; boundary=" and the boundary.
std::string multipart_content_type();

// The body up to the first byte of the compressed dump.
std::string multipart_head(std::string_view event_json, std::string_view file_name);
// The bytes after the compressed dump.
std::string_view multipart_tail();

// The whole body: head, the gzip member of `dump` (compressed straight into the body) and
// tail. Fails with the compressor's error text.
Result<std::string> build_minidump_body(std::string_view event_json, std::string_view file_name,
                                        std::span<const char> dump);

}  // namespace vamu
