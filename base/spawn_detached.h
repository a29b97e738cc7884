// Starting a program that the monitor does not wait for: the report window must outlive
// the monitor, and must not linger as a zombie while the monitor still runs; starting it
// must cost little, since the crashed application waits meanwhile.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace vamu {

// Starts `program` with `args` (argv[0] is the program path), the caller's environment,
// working directory and standard streams; no other descriptor reaches it, and it gets the
// signal dispositions, signal mask and descriptor limit this process started with
// (process_setup.h). The program runs as a grandchild, so nobody has to wait for it. Returns
// once it has been executed; fails with the system error of clone, or of execve (e.g. "No such
// file or directory (os error 2)").
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The same with `environment` ("NAME=value" each) in place of the caller's environment.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment);

// The path of the running executable. Fails with the system error of reading /proc/self/exe.
Result<std::filesystem::path> current_exe();

}  // namespace vamu
