// Headless ImGui frames for tests.
#include "vamu-reporter/src/ui/testing/headless_ui.h"

#include "vamu-reporter/src/ui/ui_theme.h"

namespace vamu {

HeadlessUi::HeadlessUi(float height, float gamma)
    : context_(ImGui::CreateContext()), atlas_(gamma) {
  ImGuiIO& io = ImGui::GetIO();
  // With no file names ImGui neither loads nor saves settings or a log, so runs cannot affect each
  // other through the disk.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(600.0f, height);
  // Each frame advances ImGui's clock by the same 1/60 s, however long the test really takes.
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Keyboard navigation wants every key mapped; no key is ever held down here.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  apply_theme_style(ImGui::GetStyle(), Theme::Light);
  palette_ = theme_palette(ImGui::GetStyle());
}

HeadlessUi::~HeadlessUi() {
  // The member atlas_ is destroyed only after this body, when the context is already gone, so it
  // detaches first.
  atlas_.detach();
  ImGui::DestroyContext(context_);
}

UiRecord HeadlessUi::frame(const std::function<UiAction(const FrameDrawing&)>& body) {
  // ImGui's current context is global; another instance may have changed it since the last frame.
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  if (atlas_.stale()) {
    atlas_.build(*io.Fonts);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The pixels are dropped. The call matters because it makes ImGui build the font texture if
    // needed, and NewFrame requires a built atlas.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  UiRecord record;
  // Comes before NewFrame, which is where ImGui takes in the input set in io.
  keyboard_.begin_frame(io);
  ImGui::NewFrame();
  last_action_ = body(FrameDrawing{&atlas_.fonts(), palette_, &atlas_, &record, &keyboard_});
  keyboard_.end_frame();
  ImGui::Render();
  return record;
}

UiRecord HeadlessUi::screen(const ReporterApp& app) {
  return frame([&](const FrameDrawing& drawing) {
    float panel_height = 0.0f;
    return draw_central_panel(app, drawing, panel_height);
  });
}

std::vector<UiAction> HeadlessUi::click(const UiElement& element,
                                        const std::function<UiAction(const FrameDrawing&)>& body) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((element.min.x + element.max.x) / 2, (element.min.y + element.max.y) / 2);
  std::vector<UiAction> actions;
  // The hover frame comes first because ImGui needs the pointer over an item before a press
  // counts. ImGui buttons by default fire on release, so a click's action normally sits in the
  // third entry.
  for (bool down : {false, true, false}) {
    io.MouseDown[0] = down;
    frame(body);
    actions.push_back(last_action_);
  }
  // ImGui's value for no mouse. The extra frame clears the hover; its action is not returned but
  // does replace last_action_.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  frame(body);
  return actions;
}

std::vector<UiAction> HeadlessUi::click_screen(const UiElement& element, const ReporterApp& app) {
  return click(element, [&](const FrameDrawing& drawing) {
    float panel_height = 0.0f;
    return draw_central_panel(app, drawing, panel_height);
  });
}

std::vector<UiElement> elements_of(const UiRecord& record, UiElement::Kind kind) {
  std::vector<UiElement> out;
  for (const auto& e : record.elements) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

std::vector<std::string> drawn_texts(const UiRecord& record) {
  std::vector<std::string> out;
  for (const auto& e : record.elements) {
    // Elements without text are skipped; repeated texts are kept.
    if (!e.text.empty()) out.push_back(e.text);
  }
  return out;
}

std::optional<UiElement> focused_element(const UiRecord& record) {
  for (const auto& e : record.elements) {
    if (e.focused) return e;
  }
  return std::nullopt;
}

std::optional<UiElement> find_element(const UiRecord& record, UiElement::Kind kind,
                                      const std::string& text) {
  for (const auto& e : record.elements) {
    if (e.kind == kind && e.text == text) return e;
  }
  return std::nullopt;
}

}  // namespace vamu
