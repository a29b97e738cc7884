// Starting the report window: a second copy of the running executable in window mode,
// pointed at the crash-context file of the report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "crash_context/crash_context.h"

namespace vamu {

// The window's four arguments: "--show", "panic" for a panic report and "crash" for every
// other mode, "--context", the crash-context path.
std::vector<std::string> report_ui_arguments(CrashMode mode,
                                             const std::filesystem::path& context_path);

// Starts the running executable with report_ui_arguments, not waited for, inheriting the
// environment, working directory and standard streams. Fails with the error of finding the
// executable or of starting it.
Status spawn_report_ui(CrashMode mode, const std::filesystem::path& context_path);

}  // namespace vamu
