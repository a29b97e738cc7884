// The drawing region the screens draw into: ImGui calls wrapped into the few kinds of
// element the screens use (labels in a handful of styles, buttons, rows laid out left to right
// or right to left, framed blocks, scroll areas). Every text is drawn as shown_text makes it
// and passes through the glyph atlas so a character it lacks gets baked, and every element can
// be recorded with its rectangle (with the text as drawn), so screens can be checked and
// clicked without a window.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vamu-reporter/src/ui/glyph_atlas.h"
#include "vamu-reporter/src/ui/keyboard_focus.h"
#include "vamu-reporter/src/ui/ui_action.h"
#include "vamu-reporter/src/ui/ui_theme.h"

namespace vamu {

enum class TextStyle { Plain, Strong, Small, Monospace, Heading, Glyph, DetailValue, Backtrace };

struct UiElement {
  enum class Kind { Text, Button, Spinner, ProgressBar, Separator, Section, ScrollArea, Frame };
  Kind kind = Kind::Text;
  std::string text;  // label, caption, overlay text or scroll-area id
  TextStyle style = TextStyle::Plain;
  std::optional<Rgb> colour;  // set only for explicitly coloured text
  bool enabled = true;
  bool wrap = false;
  bool focused = false;   // holds the visible keyboard focus (buttons, sections)
  float fraction = 0.0f;  // progress bars
  ImVec2 min, max;        // screen rectangle
};

struct UiRecord {
  std::vector<UiElement> elements;
};

// Colours derived from the toolkit style of the theme in force.
struct UiPalette {
  ImU32 plain_text = 0;
  ImU32 strong_text = 0;
  ImU32 faint_background = 0;
  ImU32 border = 0;
  ImVec2 button_padding{14.0f, 8.0f};  // in window units
  float scale = 1.0f;                  // window units per point: the desktop's scale
};

class Ui {
 public:
  // `atlas`, `record` and `keyboard` may be null.
  Ui(const UiFonts& fonts, const UiPalette& palette, GlyphAtlas* atlas, UiRecord* record,
     KeyboardFocus* keyboard = nullptr);

  void label(std::string_view text);                 // plain, wraps
  void strong(std::string_view text);                // strong, body size, no wrap
  void heading(std::string_view text);               // strong at the heading size
  void coloured(std::string_view text, Rgb colour);  // body size, wraps
  void small_grey(std::string_view text);            // small size in GREY, wraps
  void glyph(std::string_view text, Rgb colour);     // header glyph size
  void monospace(std::string_view text);             // monospace body size, no wrap
  bool button(std::string_view caption, bool enabled);
  void space(float height);  // in points
  void separator();
  void spinner();
  void progress_bar(float fraction, std::string_view text);

  // A row of items laid out left to right, centred vertically, not wrapping.
  struct RowItem {
    RowItem(std::string_view t, TextStyle s, std::optional<Rgb> c = std::nullopt, float gap = -1.0f)
        : text(t), style(s), colour(c), gap_before(gap) {}
    std::string_view text;
    TextStyle style = TextStyle::Plain;
    std::optional<Rgb> colour;
    float gap_before = -1.0f;  // < 0: the style's item spacing
  };
  void row(const std::vector<RowItem>& items);
  // The spinner followed by strong text, centred vertically.
  void spinner_row(std::string_view text);
  // Glyph on the left, title and subtitle stacked to its right, centred vertically.
  void header(std::string_view glyph, Rgb glyph_colour, std::string_view title,
              std::string_view subtitle);

  // A region whose buttons are placed from the right edge leftwards.
  class RightToLeft {
   public:
    explicit RightToLeft(Ui& ui);
    bool button(std::string_view caption, bool enabled);

   private:
    Ui& ui_;
    float top_;
    float right_;
  };

  // A framed block (border stroke, faint fill, margin 12, corner radius 10) over the full
  // width, holding what `body` draws top to bottom.
  void framed(const std::function<void()>& body);
  // A collapsible section, open at first; draws `body` while open.
  void collapsing(std::string_view title, const char* id, const std::function<void()>& body);
  // A horizontally scrolling area of unwrapped monospace text at `style`'s size, full width,
  // as tall as all the text's lines; `salt` keeps its scroll offset apart from the other rows.
  void scrolling_line(const std::string& salt, std::string_view text, TextStyle style);
  // A box scrolling both ways, full width and `height` points tall, of unwrapped monospace
  // text.
  void scrolling_block(const char* salt, std::string_view text, TextStyle style, float height);

  float available_width() const;
  // A size in points as window units.
  float points(float size) const { return size * palette_.scale; }
  const UiFonts& fonts() const { return fonts_; }

 private:
  ImFont* font_for(TextStyle style) const;
  ImU32 colour_for(TextStyle style, std::optional<Rgb> colour) const;
  // `text` as drawn (shown_text), its characters noted in the atlas.
  std::string shown(std::string_view text);
  void text(std::string_view text, TextStyle style, std::optional<Rgb> colour, bool wrap);
  void record(UiElement::Kind kind, std::string_view text, TextStyle style,
              std::optional<Rgb> colour, bool enabled, bool wrap, float fraction);
  float right_edge() const { return right_edges_.back(); }

  const UiFonts& fonts_;
  UiPalette palette_;
  GlyphAtlas* atlas_;
  UiRecord* record_;
  KeyboardFocus* keyboard_;
  std::vector<float> right_edges_;
};

inline ImU32 to_imgui(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

}  // namespace vamu
