// Tab order and Return on top of the toolkit's keyboard navigation.
#include "vamu-reporter/src/ui/keyboard_focus.h"

namespace vamu {

namespace {

bool focus_visible() {
  const ImGuiContext& g = *GImGui;
  return g.NavId != 0 && !g.NavDisableHighlight;
}

}  // namespace

void KeyboardFocus::press(NavKey key) { keys_.push_back(key); }

void KeyboardFocus::begin_frame(ImGuiIO& io) {
  items_.clear();
  focus_moved_ = false;
  previous_ = current_;
  current_.reset();
  if (keys_.empty()) return;
  // A Tab step still on its way to its control: the next key acts once it has arrived, or
  // a Return typed right after Tab would press what had the focus before.
  if (target_) return;
  // The same key twice in a row needs a frame without it between, or the toolkit sees one
  // long press.
  if (previous_ == keys_.front()) return;
  current_ = keys_.front();
  keys_.pop_front();
  switch (*current_) {
    case NavKey::Activate:
      io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
      break;
    case NavKey::Left:
      io.NavInputs[ImGuiNavInput_KeyLeft_] = 1.0f;
      break;
    case NavKey::Right:
      io.NavInputs[ImGuiNavInput_KeyRight_] = 1.0f;
      break;
    case NavKey::Up:
      io.NavInputs[ImGuiNavInput_KeyUp_] = 1.0f;
      break;
    case NavKey::Down:
      io.NavInputs[ImGuiNavInput_KeyDown_] = 1.0f;
      break;
    case NavKey::Next:
    case NavKey::Previous:
      break;  // handled at the end of the frame, over the controls it drew
  }
}

void KeyboardFocus::note_last_item() {
  if (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) return;
  const ImGuiID id = ImGui::GetItemID();
  if (id == 0) return;
  if (target_ && *target_ == items_.size()) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(id, window);
    ImGuiContext& g = *GImGui;
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
    target_.reset();
    focus_moved_ = true;
  }
  items_.push_back(id);
}

void KeyboardFocus::end_frame() {
  // A chosen control that was not drawn again (the screen changed) is dropped.
  if (target_ && *target_ >= items_.size()) target_.reset();
  if (current_ != NavKey::Next && current_ != NavKey::Previous) return;
  if (items_.empty()) return;
  const bool forward = current_ == NavKey::Next;
  const std::size_t n = items_.size();
  std::optional<std::size_t> at;
  if (focus_visible()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (items_[i] == GImGui->NavId) at = i;
    }
  }
  if (!at) {
    target_ = forward ? 0 : n - 1;
  } else {
    target_ = forward ? (*at + 1) % n : (*at + n - 1) % n;
  }
}

bool KeyboardFocus::last_item_focused() {
  return focus_visible() && ImGui::GetItemID() == GImGui->NavId;
}

}  // namespace vamu
