// libFuzzer entry: arbitrary client actions and packets against a running crash-dump server.
#include <cstdio>
#include <cstdlib>

#include "crash_server/fuzz/server_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = vamu::fuzz::run_server_fuzz_case({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "crash server fuzz case failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
