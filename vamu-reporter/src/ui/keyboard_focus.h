// Keyboard use of the window. The toolkit's own navigation gives arrows, Space and a visible
// focus frame; its version here (1.86) lets Tab reach text fields only and Return press
// nothing, so this unit adds Tab and Shift+Tab through every control in drawing order and
// Return (and keypad Enter) activating the focused control like Space.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <optional>
#include <vector>

namespace vamu {

enum class NavKey { Next, Previous, Activate, Left, Right, Up, Down };

class KeyboardFocus {
 public:
  // Queues a key pressed in the window; keys are handed to the toolkit one per frame, so a
  // press and release that arrive together still count once each.
  void press(NavKey key);

  // Before ImGui::NewFrame: feeds this frame's key to the toolkit's navigation inputs.
  void begin_frame(ImGuiIO& io);
  // After a control was drawn: notes it in the Tab order when it can be pressed, and gives
  // it the focus when a Tab step chose it.
  void note_last_item();
  // After the screen was drawn (before ImGui::Render): turns this frame's Tab step into the
  // control to focus in the next frame.
  void end_frame();

  // Whether the last control drawn holds the visible keyboard focus.
  static bool last_item_focused();
  // Whether more frames are needed to finish what the keys asked for.
  bool wants_frame() const { return !keys_.empty() || target_ || focus_moved_; }

 private:
  std::deque<NavKey> keys_;
  std::optional<NavKey> current_;  // the key of this frame
  std::optional<NavKey> previous_;
  std::vector<ImGuiID> items_;  // this frame's controls in drawing order
  std::optional<std::size_t> target_;
  bool focus_moved_ = false;
};

}  // namespace vamu
