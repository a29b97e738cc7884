// Properties the crash-context and panic metadata readers must keep for any input: used by
// the fuzz target and by the test that replays its corpus.
#pragma once

#include <string>
#include <string_view>

namespace vamu::fuzz {

// Returns "" when every property holds, otherwise a description of the first one broken.
std::string check_context_properties(std::string_view input);

}  // namespace vamu::fuzz
