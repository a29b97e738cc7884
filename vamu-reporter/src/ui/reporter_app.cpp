// Creation of the window state.
#include "vamu-reporter/src/ui/reporter_app.h"

namespace vamu {

ReporterApp make_reporter_app(CrashContext context, std::filesystem::path context_path,
                              Clock clock) {
  ReporterApp app;
  // An empty clock leaves the struct's default steady clock in place, so the call below has a
  // target. It must be set first, so that collecting_started is read from the caller's clock.
  if (clock) app.clock = std::move(clock);
  app.context = std::move(context);
  app.context_path = std::move(context_path);
  app.collecting_started = app.clock();
  return app;
}

UploadPhase app_upload_phase(const ReporterApp& app) {
  if (!app.upload) return UploadPhase::ready();
  return current_upload_phase(*app.upload);
}

}  // namespace vamu
