// Reading the panic or shutdown-timeout record the application sends as a message body.
#pragma once

#include <string_view>

#include "base/error.h"
#include "crash_context/crash_context.h"

namespace vamu {

// Reads one PanicMetadata (object or array form) from the whole body; only whitespace may
// follow. On failure the error's one message is the reader's text with its position.
Result<PanicMetadata> parse_panic_metadata(std::string_view body);

}  // namespace vamu
