// The URL standard's percent-encode sets.
#pragma once

#include <string>
#include <string_view>

namespace vamu {

enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Percent-encodes every byte of `text` that is in `set` (non-ASCII bytes always are).
std::string percent_encode(std::string_view text, PercentEncodeSet set);

}  // namespace vamu
