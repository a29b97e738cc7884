// Test support: the kept inputs of one fuzz target (testdata/fuzz/TARGET/), so that the
// ordinary tests replay every input the fuzzer found and every input that once failed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vamu::testing {

struct FuzzInput {
  std::string name;  // relative to testdata/fuzz/TARGET/, e.g. "corpus/<hash>"
  std::string bytes;
};

// Every input in TARGET's corpus/ and regressions/ folders, sorted by name; names starting
// with "." (the placeholder of an empty folder) are not inputs. A missing folder or an empty
// corpus is a broken fixture: the test program aborts.
std::vector<FuzzInput> fuzz_inputs(std::string_view target);
// The same under another data root (for testing the rules above).
std::vector<FuzzInput> fuzz_inputs_in(const std::string& root, std::string_view target);

}  // namespace vamu::testing
