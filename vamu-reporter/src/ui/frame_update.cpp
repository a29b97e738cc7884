// The frame update of the report window.
#include "vamu-reporter/src/ui/frame_update.h"

#include <algorithm>
#include <cmath>

#include "crash_context/crash_files.h"
#include "data_dirs/telemetry_setting.h"
#include "vamu-reporter/src/log/monitor_log.h"
#include "vamu-reporter/src/ui/process_actions.h"

namespace vamu {

using Phase = UploadPhase::Kind;

namespace {

bool upload_running(const ReporterApp& app) {
  if (!app.upload) return false;
  const Phase phase = app_upload_phase(app).kind;
  return phase == Phase::Connecting || phase == Phase::Uploading;
}

void follow_collecting(ReporterApp& app, FrameIo& io) {
  if (app.context.state != CrashState::Collecting) return;
  const Instant now = app.clock();
  bool replaced = false;
  if (!app.last_context_poll || now - *app.last_context_poll >= kCollectingRepaint) {
    app.last_context_poll = now;
    // A new version of the file has a new stamp (a rename, or a rewrite in place that changes
    // its size or time). Reading only then keeps a large file from being read whole four times
    // a second. The stamp counts as seen only once its version was read whole: a read that
    // failed (no descriptor left, a rewrite in place caught half-way) is tried again.
    const auto stamp = file_stamp(app.context_path.string());
    if (stamp && stamp != app.context_stamp) {
      if (auto reread = read_crash_context(app.context_path); reread) {
        app.context_stamp = stamp;
        if (reread->state != CrashState::Collecting) {
          app.context = std::move(*reread);
          app.window_sized = false;
          replaced = true;
        }
      }
    }
  }
  if (!replaced && app.force_stopped_at &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *app.force_stopped_at) >=
          kForceStopDeadline) {
    app.context.state = CrashState::Failed;
    app.context.failure_reason = kForceStopFailure;
    app.window_sized = false;
  }
  if (app.context.state == CrashState::Collecting) {
    io.request_repaint(kCollectingRepaint);
    if (io.close_requested) terminate_app(app);
  }
}

void restart_once(ReporterApp& app, FrameIo& io) {
  terminate_app(app);
  if (!app.restart_issued) {
    app.restart_issued = true;
    (void)restart_app(app.context);
  }
  io.close = true;
}

}  // namespace

void carry_out_action(ReporterApp& app, FrameIo& io, UiAction action) {
  switch (action) {
    case UiAction::None:
      break;
    case UiAction::SendAndRestart:
    case UiAction::TryAgain: {
      // No answer leaves the flag as the monitor recorded it.
      if (const auto setting = read_telemetry_setting()) app.context.telemetry_enabled = *setting;
      if (!app.context.telemetry_enabled || upload_running(app) || !app.context.dump_path) break;
      app.upload = start_upload(app.context);
      break;
    }
    case UiAction::Cancel:
      if (app.upload) cancel_upload(*app.upload);
      break;
    case UiAction::Restart:
      restart_once(app, io);
      break;
    case UiAction::RestartSafeMode:
      if (auto armed = arm_safe_mode(); !armed) {
        const std::string text = armed.error().joined();
        window_log("failed to arm safe mode: " + text);
        app.safe_mode_error = text;
        app.window_sized = false;
      } else {
        app.safe_mode_error.reset();
        restart_once(app, io);
      }
      break;
    case UiAction::Quit:
      terminate_app(app);
      io.close = true;
      break;
    case UiAction::ForceStop:
      terminate_app(app);
      app.force_stopped_at = app.clock();
      break;
  }
}

float fitted_height(float panel_height, float scale) {
  const float height = std::ceil(panel_height + 16.0f * scale);
  return std::clamp(height, 200.0f * scale, 800.0f * scale);
}

UiAction update_frame(ReporterApp& app, FrameIo& io, const FrameDrawing& drawing) {
  if (upload_running(app)) io.request_repaint(kUploadRepaint);
  follow_collecting(app, io);
  float panel_height = 0.0f;
  const UiAction action = draw_central_panel(app, drawing, panel_height);
  if (!app.window_sized) {
    app.window_sized = true;
    io.set_height = fitted_height(panel_height, drawing.palette.scale);
  }
  carry_out_action(app, io, action);
  return action;
}

}  // namespace vamu
