// Test support: runs a program to its end and collects what it prints, with a bound on how
// long it may take; a program that overstays is killed and reaped, never left behind.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vamu::testing {

struct ProgramOutput {
  int wait_status = -1;  // as waitpid reports it
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

struct RunOptions {
  // The program to run when argv[0] is to be something else; empty: argv[0].
  std::string program;
  // Set on top of this process's environment, each replacing a variable of that name.
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs the program (searched in PATH when it holds no slash) with `argv` and standard input
// from /dev/null.
// Fails when it cannot be started or has not ended within the time-out.
Result<ProgramOutput> run_program(const std::vector<std::string>& argv,
                                  const RunOptions& options = {});

}  // namespace vamu::testing
