// The screens' drawing primitives on top of ImGui.
#include "vamu-reporter/src/ui/ui.h"

#include <algorithm>
#include <cmath>

namespace vamu {

namespace {

// In points.
constexpr float kFrameMargin = 12.0f;
constexpr float kFrameRadius = 10.0f;

// Measures the string shown_text makes of `text`, since that is what gets drawn, and leaves the
// atlas alone. A `wrap_width` of 0 measures without wrapping.
ImVec2 text_size(ImFont* font, std::string_view text, float wrap_width = 0.0f) {
  const std::string shown = shown_text(text);
  return font->CalcTextSizeA(font_height(font), FLT_MAX, wrap_width, shown.c_str(),
                             shown.c_str() + shown.size());
}

}  // namespace

Ui::Ui(const UiFonts& fonts, const UiPalette& palette, GlyphAtlas* atlas, UiRecord* record,
       KeyboardFocus* keyboard)
    : fonts_(fonts), palette_(palette), atlas_(atlas), record_(record), keyboard_(keyboard) {
  // The content edge is relative to the window, so the window's position turns it into a screen x.
  // framed pushes and pops above this entry, which leaves right_edge() one to read.
  right_edges_.push_back(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x);
}

float Ui::available_width() const {
  return std::max(0.0f, right_edge() - ImGui::GetCursorScreenPos().x);
}

ImFont* Ui::font_for(TextStyle style) const {
  switch (style) {
    case TextStyle::Small:
      return fonts_.small;
    case TextStyle::Monospace:
      return fonts_.monospace;
    case TextStyle::Heading:
      return fonts_.heading;
    case TextStyle::Glyph:
      return fonts_.glyph;
    case TextStyle::DetailValue:
      return fonts_.detail_value;
    case TextStyle::Backtrace:
      return fonts_.backtrace;
    case TextStyle::Plain:
    case TextStyle::Strong:
      break;
  }
  return fonts_.body;
}

ImU32 Ui::colour_for(TextStyle style, std::optional<Rgb> colour) const {
  if (colour) return to_imgui(*colour);
  return style == TextStyle::Strong || style == TextStyle::Heading ? palette_.strong_text
                                                                   : palette_.plain_text;
}

// Reads the focus and rectangle of ImGui's last item, so call it right after the item it describes
// and before another is submitted.
void Ui::record(UiElement::Kind kind, std::string_view text, TextStyle style,
                std::optional<Rgb> colour, bool enabled, bool wrap, float fraction) {
  if (record_ == nullptr) return;
  const bool control = kind == UiElement::Kind::Button || kind == UiElement::Kind::Section;
  record_->elements.push_back(UiElement{kind, std::string(text), style, colour, enabled, wrap,
                                        control && KeyboardFocus::last_item_focused(), fraction,
                                        ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

std::string Ui::shown(std::string_view text) {
  std::string drawn = shown_text(text);
  if (atlas_ != nullptr) atlas_->require(drawn);
  return drawn;
}

void Ui::text(std::string_view raw, TextStyle style, std::optional<Rgb> colour, bool wrap) {
  const std::string text = shown(raw);
  ImGui::PushFont(font_for(style));
  ImGui::PushStyleColor(ImGuiCol_Text, colour_for(style, colour));
  // ImGui takes the wrap position relative to the window's scrolled content: a right edge at 700
  // in an unscrolled window at 100 gives 600. A negative value turns wrapping off, while 0 would
  // wrap at the window's edge.
  ImGui::PushTextWrapPos(wrap ? right_edge() - ImGui::GetWindowPos().x + ImGui::GetScrollX()
                              : -1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  record(UiElement::Kind::Text, text, style, colour, true, wrap, 0.0f);
}

void Ui::label(std::string_view t) { text(t, TextStyle::Plain, std::nullopt, true); }
void Ui::strong(std::string_view t) { text(t, TextStyle::Strong, std::nullopt, false); }
void Ui::heading(std::string_view t) { text(t, TextStyle::Heading, std::nullopt, false); }
void Ui::coloured(std::string_view t, Rgb c) { text(t, TextStyle::Plain, c, true); }
void Ui::small_grey(std::string_view t) { text(t, TextStyle::Small, GREY, true); }
void Ui::glyph(std::string_view t, Rgb c) { text(t, TextStyle::Glyph, c, false); }
void Ui::monospace(std::string_view t) { text(t, TextStyle::Monospace, std::nullopt, false); }

bool Ui::button(std::string_view raw, bool enabled) {
  const std::string caption = shown(raw);
  // No screen shows one caption twice, so the caption is the button's id.
  ImGui::PushID(caption.data(), caption.data() + caption.size());
  ImGui::PushFont(fonts_.body);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, palette_.button_padding);
  if (!enabled) ImGui::BeginDisabled();
  // ImGui hashes a label's id from the ### on, so all buttons share this part and only the caption
  // pushed above keeps them apart.
  const std::string label = std::string(caption) + "###button";
  const bool pressed = ImGui::Button(label.c_str());
  if (keyboard_ != nullptr) keyboard_->note_last_item();
  if (!enabled) ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopID();
  record(UiElement::Kind::Button, caption, TextStyle::Plain, std::nullopt, enabled, false, 0.0f);
  return pressed && enabled;
}

void Ui::space(float height) {
  // Extra space on top of the item spacing, as between any two items.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points(height));
}

void Ui::separator() {
  ImGui::Separator();
  record(UiElement::Kind::Separator, "", TextStyle::Plain, std::nullopt, true, false, 0.0f);
}

void Ui::spinner() {
  const float size = font_height(fonts_.body);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Reserves the square and becomes the last item, whose rectangle record and spinner_row read;
  // the arc itself takes no room in the layout.
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
  // The 2-point stroke is centred on the path: at size 16 and scale 1 the radius is 6 and the
  // outer edge 7, inside the half size of 8.
  const float radius = size / 2 - points(2.0f);
  const float start = static_cast<float>(ImGui::GetTime()) * 4.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.5f, 24);
  draw->PathStroke(palette_.strong_text, 0, points(2.0f));
  record(UiElement::Kind::Spinner, "", TextStyle::Plain, std::nullopt, true, false, 0.0f);
}

void Ui::progress_bar(float fraction, std::string_view raw) {
  const std::string text = shown(raw);
  ImGui::PushFont(fonts_.body);
  ImGui::ProgressBar(fraction, ImVec2(available_width(), 0.0f), text.c_str());
  ImGui::PopFont();
  record(UiElement::Kind::ProgressBar, text, TextStyle::Plain, std::nullopt, true, false, fraction);
}

void Ui::row(const std::vector<RowItem>& items) {
  float height = 0.0f;
  for (const auto& item : items) height = std::max(height, font_height(font_for(item.style)));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  float x = start.x;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (i > 0) {
      // The first item's gap is ignored. A gap is added as it stands, in window units, without
      // passing through points().
      x += item.gap_before >= 0.0f ? item.gap_before : ImGui::GetStyle().ItemSpacing.x;
    }
    ImFont* font = font_for(item.style);
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (height - font_height(font)) / 2));
    text(item.text, item.style, item.colour, false);
    x = ImGui::GetItemRectMax().x;
  }
  // Each text moved the cursor to a line of its own. Going back and laying one empty item over the
  // row makes the layout advance once, by the row's height.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(x - start.x, height));
}

void Ui::spinner_row(std::string_view caption) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  spinner();
  ImGui::SetCursorScreenPos(
      ImVec2(ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x, start.y));
  strong(caption);
  const float end_x = ImGui::GetItemRectMax().x;
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(end_x - start.x, font_height(fonts_.body)));
}

void Ui::header(std::string_view glyph_text, Rgb glyph_colour, std::string_view title,
                std::string_view subtitle) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float glyph_width = text_size(fonts_.glyph, glyph_text).x;
  const float block_x = start.x + glyph_width + spacing;
  // At least 1, because a wrap width of 0 means no wrapping and the subtitle would be measured as
  // a single line.
  const float wrap_width = std::max(1.0f, right_edge() - block_x);
  const float subtitle_height = text_size(fonts_.body, subtitle, wrap_width).y;
  const float block_height =
      font_height(fonts_.heading) + ImGui::GetStyle().ItemSpacing.y + subtitle_height;
  // A heading 24 high, spacing 10 and a subtitle of 16 make a block of 50; a glyph 40 high then
  // starts 5 down and the block at the top.
  const float height = std::max(block_height, font_height(fonts_.glyph));

  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (height - font_height(fonts_.glyph)) / 2));
  glyph(glyph_text, glyph_colour);
  ImGui::SetCursorScreenPos(ImVec2(block_x, start.y + (height - block_height) / 2));
  // The group holds the left edge at block_x; without it the subtitle would start back at the
  // window's left margin.
  ImGui::BeginGroup();
  heading(title);
  label(subtitle);
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(right_edge() - start.x, height));
}

// Takes the cursor's height and the right edge as they are now, so cursor moves between buttons do
// not shift them. Inside framed the edge is the block's inner one.
Ui::RightToLeft::RightToLeft(Ui& ui)
    : ui_(ui), top_(ImGui::GetCursorScreenPos().y), right_(ui.right_edge()) {}

bool Ui::RightToLeft::button(std::string_view caption, bool enabled) {
  ImGui::PushFont(ui_.fonts_.body);
  // Has to match what Ui::button draws, since x is needed first. A caption 60 wide with padding 14
  // takes 88: from an edge of 700 it starts at 612, and with spacing 10 the next button ends at
  // 602. The first call thus gives the rightmost button.
  const float width = text_size(ui_.fonts_.body, caption).x + 2 * ui_.palette_.button_padding.x;
  ImGui::PopFont();
  const float x = right_ - width;
  ImGui::SetCursorScreenPos(ImVec2(x, top_));
  const bool pressed = ui_.button(caption, enabled);
  right_ = x - ImGui::GetStyle().ItemSpacing.x;
  return pressed;
}

void Ui::framed(const std::function<void()>& body) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = right_edge();
  const float margin = points(kFrameMargin);
  // The fill lies under the body, yet its height is known only once the body is drawn. So the body
  // goes to channel 1 and the background afterwards to channel 0, which the merge puts first.
  // Channels of one draw list do not nest: `body` must not call framed in the same window.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + margin, start.y + margin));
  // Wrapped text, available_width and RightToLeft inside the body all read this edge, so they stop
  // short of the border.
  right_edges_.push_back(right - margin);
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  right_edges_.pop_back();
  const ImVec2 end(right, ImGui::GetItemRectMax().y + margin);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(start, end, palette_.faint_background, points(kFrameRadius));
  draw->AddRect(start, end, palette_.border, points(kFrameRadius), 0, points(1.0f));
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
  record(UiElement::Kind::Frame, "", TextStyle::Plain, std::nullopt, true, false, 0.0f);
}

void Ui::collapsing(std::string_view raw, const char* id, const std::function<void()>& body) {
  const std::string title = shown(raw);
  // Only the part from ### on is hashed, so the section stays open or closed when its title
  // changes, and `id` tells sections apart.
  const std::string label = std::string(title) + "###" + id;
  ImGui::PushFont(fonts_.body);
  const bool open = ImGui::CollapsingHeader(label.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
  if (keyboard_ != nullptr) keyboard_->note_last_item();
  ImGui::PopFont();
  // `enabled` carries the open state here. Recorded ahead of the body, whose items would replace
  // the header as the last item.
  record(UiElement::Kind::Section, title, TextStyle::Plain, std::nullopt, open, false, 0.0f);
  if (open) body();
}

void Ui::scrolling_line(const std::string& salt, std::string_view raw, TextStyle style) {
  const std::string value = shown(raw);
  ImFont* font = font_for(style);
  const float width = available_width();
  // As tall as all the value's lines: only sideways is there anything to scroll.
  const ImVec2 text = text_size(font, value);
  float height = text.y;
  // Text wider than the area gets a scrollbar, which takes its height from the inside: text 16
  // high with a bar of 14 needs 30, or the bar would cover the last line.
  if (text.x > width) height += ImGui::GetStyle().ScrollbarSize;
  // The child is named "scroll" on every call, so these two ids are what gives each row its own
  // scroll offset.
  ImGui::PushID("technical_detail");
  ImGui::PushID(salt.c_str());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("scroll", ImVec2(width, height), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, palette_.plain_text);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopID();
  ImGui::PopID();
  record(UiElement::Kind::ScrollArea, value, style, std::nullopt, true, false, 0.0f);
}

// Unlike in scrolling_line the height is fixed, so longer text scrolls vertically, and `salt`
// itself is the child's name: two blocks in one window need different ones.
void Ui::scrolling_block(const char* salt, std::string_view raw, TextStyle style, float height) {
  const std::string value = shown(raw);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(salt, ImVec2(available_width(), points(height)), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
  ImGui::PushFont(font_for(style));
  ImGui::PushStyleColor(ImGuiCol_Text, palette_.plain_text);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  record(UiElement::Kind::ScrollArea, value, style, std::nullopt, true, false, 0.0f);
}

}  // namespace vamu
