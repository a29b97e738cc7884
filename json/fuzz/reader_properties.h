// Properties the reader must keep for any input: used by the fuzz target and by the test that
// replays its corpus.
#pragma once

#include <string>
#include <string_view>

namespace vamu::fuzz {

// Runs every reading path over `input`; returns "" when all properties hold, otherwise a
// description of the first one broken.
std::string check_reader_properties(std::string_view input);

}  // namespace vamu::fuzz
