// Reads the kept fuzz inputs through the plain file helpers; the data root is fixed at build
// time so that every replay test finds the same tree.
#include "test_support/fuzz_inputs.h"

#include <cstdio>
#include <cstdlib>

#include "test_support/files.h"

namespace vamu::testing {

std::vector<FuzzInput> fuzz_inputs(std::string_view target) {
  return fuzz_inputs_in(VAMU_FUZZ_DATA_DIR, target);
}

std::vector<FuzzInput> fuzz_inputs_in(const std::string& data_root, std::string_view target) {
  const std::string root = data_root + "/" + std::string(target);
  std::vector<FuzzInput> inputs;
  for (const std::string folder : {"corpus", "regressions"}) {
    for (const auto& name : list_dir(root + "/" + folder)) {  // aborts when missing
      if (name.starts_with(".")) continue;
      inputs.push_back({folder + "/" + name, read_file(root + "/" + folder + "/" + name)});
    }
    if (folder == "corpus" && inputs.empty()) {
      std::fprintf(stderr, "fuzz_inputs: no corpus in %s/corpus\n", root.c_str());
      std::abort();
    }
  }
  return inputs;
}

}  // namespace vamu::testing
