// libFuzzer entry for the crash-context and panic metadata readers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crash_context/fuzz/context_properties.h"

// Hands each input to check_context_properties as a view of its bytes and turns a non-empty answer
// into an abort, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = vamu::fuzz::check_context_properties(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
