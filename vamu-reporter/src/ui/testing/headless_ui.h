// Test support: an ImGui context without a window or GL, in which screens run real frames
// and buttons are clicked at their drawn rectangles.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vamu-reporter/src/ui/central_panel.h"
#include "vamu-reporter/src/ui/glyph_atlas.h"
#include "vamu-reporter/src/ui/keyboard_focus.h"
#include "vamu-reporter/src/ui/reporter_app.h"
#include "vamu-reporter/src/ui/ui.h"

namespace vamu {

class HeadlessUi {
 public:
  explicit HeadlessUi(float height = 480.0f, float gamma = 1.0f);
  ~HeadlessUi();
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  // One frame: NewFrame, `body`, Render. Rebuilds the atlas first when it is stale.
  // Returns what was drawn; `body` returns the frame's action, kept in last_action().
  UiRecord frame(const std::function<UiAction(const FrameDrawing&)>& body);
  // One frame of the central panel with the app's screen.
  UiRecord screen(const ReporterApp& app);

  // Hover, press and release the primary button at the centre of `element`, one frame each;
  // returns the action of each frame.
  std::vector<UiAction> click(const UiElement& element,
                              const std::function<UiAction(const FrameDrawing&)>& body);
  std::vector<UiAction> click_screen(const UiElement& element, const ReporterApp& app);

  // Queues keys for the following frames, as the window does for key presses.
  void press(NavKey key) { keyboard_.press(key); }
  // Whether the keys pressed still need frames.
  bool keys_pending() const { return keyboard_.wants_frame(); }

  GlyphAtlas& atlas() { return atlas_; }
  UiAction last_action() const { return last_action_; }

 private:
  ImGuiContext* context_;
  GlyphAtlas atlas_;
  KeyboardFocus keyboard_;
  UiPalette palette_;
  UiAction last_action_ = UiAction::None;
};

// Elements of one kind, in drawing order.
std::vector<UiElement> elements_of(const UiRecord& record, UiElement::Kind kind);
// The texts drawn (labels, buttons, sections, scroll areas, progress overlays).
std::vector<std::string> drawn_texts(const UiRecord& record);
// The control holding the visible keyboard focus, if any.
std::optional<UiElement> focused_element(const UiRecord& record);
// The first element of `kind` whose text is `text`.
std::optional<UiElement> find_element(const UiRecord& record, UiElement::Kind kind,
                                      const std::string& text);

}  // namespace vamu
