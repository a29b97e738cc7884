// The report window of window mode: opens the window for one crash-context record and runs
// its event loop until the window closes.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "crash_context/crash_context.h"

namespace vamu {

// Opens the window (600 x 480, titled "Vamu Crash Reporter" in English) and runs it on the
// calling thread until it closes. Fails with the window system's description when no window
// can be shown (no display, no usable OpenGL): the window is never left invisible. Either
// failure, and a fatal signal before the first frame is shown, is also logged as the
// window's log does (crashes/monitor.log), naming `context_path` as where the report stays.
Status run_report_window(CrashContext context, std::filesystem::path context_path);

}  // namespace vamu
