// The window's event loop with an observer of each shown frame, for programs that drive the
// real window in tests and measurements.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "crash_context/crash_context.h"
#include "vamu-reporter/src/ui/ui.h"

namespace vamu {

struct ShownFrame {
  const UiRecord& record;  // the elements drawn, in window coordinates
  int width = 0;           // the size the frame was drawn at
  int height = 0;
};

struct WindowObserver {
  std::function<void(const ShownFrame&)> on_frame_shown;
};

Status run_report_window_observed(CrashContext context, std::filesystem::path context_path,
                                  const WindowObserver& observer);

}  // namespace vamu
