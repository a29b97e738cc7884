// Test support: runs a piece of code in a forked child with a chosen environment and
// captures what it writes to standard output and standard error, so tests of code that
// reads the process environment neither see nor disturb each other's variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vamu::testing {

// A variable to set (value) or to remove (nullopt) in the child.
using EnvSetting = std::pair<std::string, std::optional<std::string>>;

struct ChildOutput {
  int exit_status = -1;  // the child's exit status, or -1 when it did not exit normally
  std::string out;       // everything written to descriptor 1
  std::string err;       // everything written to descriptor 2
};

// Forks, applies `env` in the child, runs `body` there with descriptors 1 and 2 sent to
// files, and returns the child's status and output once it has ended. Aborts the test
// program when it cannot fork.
ChildOutput run_in_child(const std::vector<EnvSetting>& env, const std::function<void()>& body);

}  // namespace vamu::testing
