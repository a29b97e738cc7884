// UTF-8 helpers shared by the event and the CPU facts: trimming white space and cutting
// texts on character boundaries.
#pragma once

#include <cstddef>
#include <string_view>

namespace vamu {

// `text` (valid UTF-8) without Unicode white space (the White_Space property) at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// The longest prefix of `text` (valid UTF-8) with at most `max_chars` characters.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace vamu
