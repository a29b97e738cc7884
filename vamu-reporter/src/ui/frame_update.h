// One frame of the report window: keep repainting while something changes in the background,
// follow the context file while the report is collecting, enforce the force-stop deadline,
// draw the screen, fit the window height, and carry out the user's action.
#pragma once

#include <chrono>
#include <optional>

#include "vamu-reporter/src/ui/central_panel.h"
#include "vamu-reporter/src/ui/reporter_app.h"
#include "vamu-reporter/src/ui/ui.h"
#include "vamu-reporter/src/ui/ui_action.h"

namespace vamu {

// What a frame exchanges with the window shell.
struct FrameIo {
  // In: the user asked to close the window in this frame.
  bool close_requested = false;
  // Out: the earliest repaint asked for; the set-size and close commands.
  std::optional<std::chrono::milliseconds> repaint_after;
  std::optional<float> set_height;  // window units; the width is always 600 points
  bool close = false;

  void request_repaint(std::chrono::milliseconds delay) {
    if (!repaint_after || delay < *repaint_after) repaint_after = delay;
  }
};

inline constexpr float kWindowWidth = 600.0f;
inline constexpr auto kUploadRepaint = std::chrono::milliseconds(33);
inline constexpr auto kCollectingRepaint = std::chrono::milliseconds(250);
inline constexpr auto kForceStopDeadline = std::chrono::seconds(10);
inline constexpr const char* kForceStopFailure =
    "minidump did not complete after the app was force-stopped";

// The window height for a measured panel height: +16, rounded up, kept within 200 to 800;
// every size in points times `scale` (window units per point).
float fitted_height(float panel_height, float scale = 1.0f);

// Carries out a screen's action (the last step of a frame).
void carry_out_action(ReporterApp& app, FrameIo& io, UiAction action);

// Runs one frame between ImGui::NewFrame and ImGui::Render; returns the frame's action after
// carrying it out.
UiAction update_frame(ReporterApp& app, FrameIo& io, const FrameDrawing& drawing);

}  // namespace vamu
