// One gzip member (RFC 1952) of a whole buffer at level 6: modification time 0, extra
// flags 0, operating system 255, no name or comment.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace vamu {

// Appends the gzip member of `data` to `out`. Fails with the compressor's error text.
Status gzip_append(std::span<const char> data, std::string& out);

// The gzip member of `data`. Fails with the compressor's error text.
Result<std::string> gzip_compress(std::span<const char> data);

}  // namespace vamu
