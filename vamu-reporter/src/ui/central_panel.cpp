// The central panel of the report window.
#include "vamu-reporter/src/ui/central_panel.h"

#include <imgui_internal.h>

#include "vamu-reporter/src/ui/screens.h"

namespace vamu {

UiAction draw_central_panel(const ReporterApp& app, const FrameDrawing& drawing,
                            float& panel_height) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  const float scale = drawing.palette.scale;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24.0f * scale, 8.0f * scale));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("central_panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(3);
  panel_height = ImGui::GetWindowSize().y;
  UiAction action = UiAction::None;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  const bool visible = ImGui::BeginChild("scroll_area", ImGui::GetContentRegionAvail(), false,
                                         ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  // Keyboard navigation works inside the focused window: keep it in the scroll area, where
  // every control is, rather than in the panel around it.
  if (ImGuiWindow* panel = ImGui::GetCurrentWindow()->ParentWindow;
      panel != nullptr && GImGui->NavWindow == panel) {
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
  }
  if (visible) {
    Ui ui(*drawing.fonts, drawing.palette, drawing.atlas, drawing.record, drawing.keyboard);
    action = choose_screen(app, ui);
  }
  ImGui::EndChild();
  ImGui::End();
  return action;
}

}  // namespace vamu
