// The one set of reading rules for OperationInfo, shared by the crash-context and the panic
// metadata readers.
#pragma once

#include <optional>

#include "base/error.h"
#include "crash_context/crash_context.h"
#include "json/reader.h"

namespace vamu {

// Reads null (absent) or an OperationInfo in object or array form at the reader's cursor.
// Other values fail with "invalid type: X, expected struct OperationInfo".
Status read_optional_operation_info(json::Reader& reader, std::optional<OperationInfo>& out);

}  // namespace vamu
