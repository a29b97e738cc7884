// The window's fonts baked into the GUI toolkit's glyph atlas. Only the characters the window
// can show are baked (a few hundred instead of the tens of thousands of the CJK ranges); a
// text with a character not baked yet marks the atlas stale, and the window rebuilds it
// before the next frame it shows. A colour bitmap font (emoji) of a family supplies, in
// colour and at the line height, the characters that no outline font before it has.
#pragma once

#include <imgui.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system_fonts/font_definitions.h"
#include "vamu-reporter/src/ui/colour_glyphs.h"
#include "vamu-reporter/src/ui/outline_face.h"

namespace vamu {

// Sizes in points of the fonts the screens use.
inline constexpr float kBodySize = 16.0f;
inline constexpr float kSmallSize = 13.0f;
inline constexpr float kMonospaceSize = 14.0f;
inline constexpr float kHeadingSize = 22.0f;
inline constexpr float kGlyphSize = 28.0f;
inline constexpr float kDetailValueSize = 12.0f;
inline constexpr float kBacktraceSize = 11.0f;

// The height a font is drawn at, in window units.
inline float font_height(const ImFont* font) { return font->FontSize * font->Scale; }

// A text as the window draws it and bakes it: U+0000, which ends the toolkit's strings and
// its lists of characters to bake, becomes U+FFFD, the character shown for malformed UTF-8.
std::string shown_text(std::string_view text);

// Calls `f` with each character of `text` as the toolkit splits it when it draws it; stops at
// the first call that returns false. Returns whether every call returned true.
bool each_drawn_char(std::string_view text, const std::function<bool(unsigned int)>& f);

struct UiFonts {
  ImFont* body = nullptr;
  ImFont* small = nullptr;
  ImFont* heading = nullptr;
  ImFont* glyph = nullptr;
  ImFont* monospace = nullptr;
  ImFont* detail_value = nullptr;
  ImFont* backtrace = nullptr;
};

class GlyphAtlas {
 public:
  // `gamma`: a glyph pixel's alpha becomes its coverage raised to this power.
  explicit GlyphAtlas(float gamma);
  // Detaches the shared font bytes from the atlas last built into (see detach()).
  ~GlyphAtlas();
  GlyphAtlas(const GlyphAtlas&) = delete;
  GlyphAtlas& operator=(const GlyphAtlas&) = delete;

  // The font set the atlas is baked from (the toolkit's font definitions).
  FontContext& font_context() { return fonts_; }

  // Notes the characters of a UTF-8 text as shown (shown_text); one not baked yet makes the
  // atlas stale. Characters outside the Basic Multilingual Plane cannot be baked and are
  // ignored.
  void require(std::string_view text);
  bool stale() const {
    return stale_ || fonts_.generation() != baked_generation_ || scale_ != baked_scale_;
  }

  // Window units per point (`layout`, the desktop's scale) and framebuffer pixels per window
  // unit (`pixels`, above 1 on a scaled Wayland output). Glyphs are baked at their size in
  // pixels, so scaled text stays sharp; a change makes the atlas stale.
  void set_scale(float layout, float pixels) { scale_ = {layout, pixels}; }
  // A new coverage gamma (the theme changed) makes the atlas stale.
  void set_gamma(float gamma) {
    if (gamma != gamma_) stale_ = true;
    gamma_ = gamma;
  }

  // Bakes every font for the characters noted so far into `atlas` (cleared first), then
  // applies the coverage gamma. The atlas must not be in use by a frame.
  void build(ImFontAtlas& atlas);
  // Valid after build().
  const UiFonts& fonts() const { return ui_fonts_; }
  // Whether the body text font has a glyph for every character of `text` (line breaks
  // aside). Valid after build().
  bool draws(std::string_view text) const;

  // The toolkit's list of the characters noted so far: pairs of first and last code point,
  // ended by a 0.
  std::vector<ImWchar> glyph_ranges() const;

  // Takes the font bytes back from the toolkit's atlas so that clearing or destroying it does
  // not free them. Call before the ImGui context that owns the atlas is destroyed.
  void detach();

 private:
  struct SizedFace {
    const OutlineFace* face;
    float pixels;
  };
  // `system`: the font set's families; else the toolkit's built-in font alone.
  void add_fonts(ImFontAtlas& atlas, bool system);
  ImFont* add_family(ImFontAtlas& atlas, FontFamily family, float size, bool system);
  // The characters noted so far that `face` can bake at `pixels` and no face before it in
  // its family has (`claimed`, which it extends), as a list the atlas keeps until the next
  // build; null for none.
  const ImWchar* face_ranges(const OutlineFace& face, float pixels, std::vector<bool>& claimed);
  // The toolkit lays out a line as tall as the font's size but puts the baseline at the
  // ascent rounded up, and the hinted descent is rounded down: together they can be a pixel or
  // two taller than the line. A glyph that reaches below (an underscore can lie wholly there)
  // or above it is cut off wherever text is clipped to its lines, as in a technical detail's
  // scroll area or a button. Each such glyph is moved, by whole pixels, into its line.
  static void fit_glyphs_into_lines(ImFontAtlas& atlas);
  void apply_gamma(ImFontAtlas& atlas) const;
  void forget_faces_of_older_font_sets();
  const OutlineFace* outline_face(const std::string& key, const FontData& data);
  const ColourFont* colour_font(const std::string& key, const FontData& data);
  void add_colour_glyphs(ImFontAtlas& atlas, ImFont* font, float size,
                         const std::vector<SizedFace>& outlines, bool builtin,
                         const std::vector<const ColourFont*>& colour);
  void paint_colour_glyphs(ImFontAtlas& atlas);

  struct PendingColourGlyph {
    int rect = -1;
    ImFont* font = nullptr;
    ImWchar c = 0;
    ColourGlyphImage image;
  };
  std::vector<PendingColourGlyph> colour_glyphs_;
  std::map<std::string, std::optional<OutlineFace>> outline_faces_;
  std::map<std::string, std::optional<ColourFont>> colour_fonts_;
  unsigned faces_generation_ = ~0u;

  FontContext fonts_;
  ImFontAtlas* built_into_ = nullptr;
  // The font bytes the atlas was handed, kept alive until they are taken back: the font set
  // may change in the meantime.
  std::vector<FontBytes> lent_;
  float gamma_;
  struct Scale {
    float layout = 1.0f;
    float pixels = 1.0f;
    bool operator==(const Scale&) const = default;
  };
  Scale scale_;
  Scale baked_scale_;
  std::vector<bool> wanted_;
  std::vector<char32_t> wanted_list_;  // the same characters in order, at the last build
  bool stale_ = true;
  unsigned baked_generation_ = ~0u;
  // The glyph-range lists handed to the toolkit's atlas, kept until the next build.
  std::vector<std::vector<ImWchar>> ranges_;
  UiFonts ui_fonts_;
};

}  // namespace vamu
