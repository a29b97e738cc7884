// Joining path texts the way the platform does, so every place below the data root is
// spelled the same by every caller.
#pragma once

#include <string>
#include <string_view>

namespace vamu {

// `left` then `right`, with one "/" between them unless `left` is empty or already ends
// with "/". A `right` that begins with "/" replaces `left` altogether.
std::string join_path(std::string_view left, std::string_view right);

}  // namespace vamu
