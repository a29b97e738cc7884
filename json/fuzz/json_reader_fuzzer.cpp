// libFuzzer entry for the JSON reader: any broken property stops the run with its description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "json/fuzz/reader_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = vamu::fuzz::check_reader_properties(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
