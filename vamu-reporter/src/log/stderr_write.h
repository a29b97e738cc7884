// Lines for standard error, written with one system call each where the kernel allows,
// so lines of concurrent writers (two threads, two processes) do not interleave.
#pragma once

#include <string_view>

namespace vamu {

// Writes all of `text` to file descriptor 2; failures are ignored (there is nowhere
// left to report them).
void write_stderr(std::string_view text);

}  // namespace vamu
