// The window's command line and its start.
#include "vamu-reporter/src/monitor/report_ui.h"

#include "base/spawn_detached.h"

namespace vamu {

// Turns a report's mode and context path into the window's arguments and hands them to
// spawn_detached with the path of the running executable; when that path cannot be read, nothing
// is started.
std::vector<std::string> report_ui_arguments(CrashMode mode,
                                             const std::filesystem::path& context_path) {
  return {"--show", mode == CrashMode::Panic ? "panic" : "crash", "--context",
          context_path.string()};
}

Status spawn_report_ui(CrashMode mode, const std::filesystem::path& context_path) {
  auto exe = current_exe();
  if (!exe) return fail(exe.error());
  return spawn_detached(*exe, report_ui_arguments(mode, context_path));
}

}  // namespace vamu
