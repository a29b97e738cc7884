// The glyph atlas with the machine's own fonts: a text that arrives late is baked before it
// can be drawn, a character no usable font has does not rebuild the atlas again and again,
// and text coverage is raised to the theme's gamma.
#include "vamu-reporter/src/ui/glyph_atlas.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "system_fonts/install_fonts.h"
#include "system_fonts/locale_fonts.h"
#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/system_locale.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/ui/colour_glyphs.h"

namespace vamu {
namespace {

std::vector<ImWchar> code_points(const std::string& text) {
  std::vector<ImWchar> out;
  each_drawn_char(text, [&out](unsigned int c) {
    out.push_back(static_cast<ImWchar>(c));
    return true;
  });
  return out;
}

std::vector<ImFont*> every_font(const UiFonts& fonts) {
  return {fonts.body,      fonts.small,        fonts.heading,  fonts.glyph,
          fonts.monospace, fonts.detail_value, fonts.backtrace};
}

TEST(GlyphAtlasTest, LateTextIsBakedBeforeItIsDrawn) {
  ImFontAtlas baked;  // declared first: the atlas hands its font bytes back before this goes
  GlyphAtlas atlas(1.0f);
  ASSERT_FALSE(
      install_system_fonts(atlas.font_context(), system_locale().value_or(""), FontStyle::Sans)
          .empty())
      << "no system font installed";
  atlas.require("Report");
  atlas.build(baked);
  EXPECT_FALSE(atlas.stale());

  // An upload error and a re-read report bring text the window has not shown before.
  const std::string late = "上传失败：连接被拒绝 Ünïcødé ✓";
  for (ImWchar c : code_points("上传失败")) {
    EXPECT_EQ(atlas.fonts().body->FindGlyphNoFallback(c), nullptr) << "baked too early: " << c;
  }
  atlas.require(late);
  EXPECT_TRUE(atlas.stale());
  atlas.build(baked);
  EXPECT_FALSE(atlas.stale());
  for (ImFont* font : every_font(atlas.fonts())) {
    for (ImWchar c : code_points(late)) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr)
          << "missing U+" << std::hex << c << " at " << font->FontSize;
    }
  }

  // A character that no font the rasteriser accepts can draw is asked for once only.
  atlas.require("\u23F3");
  EXPECT_TRUE(atlas.stale());
  atlas.build(baked);
  atlas.require("\u23F3");
  EXPECT_FALSE(atlas.stale());

  // A change of the font set makes it stale too, and the fonts it drops stay readable until
  // the atlas is rebuilt without them.
  atlas.font_context().set_fonts(default_font_definitions());
  EXPECT_TRUE(atlas.stale());
  atlas.build(baked);
  EXPECT_FALSE(atlas.stale());
  EXPECT_EQ(atlas.fonts().body->FindGlyphNoFallback(code_points("上")[0]), nullptr);
  EXPECT_NE(atlas.fonts().body->FindGlyphNoFallback('R'), nullptr);
}

// The characters of a glyph-range list as the toolkit reads it: pairs up to the first 0.
std::vector<ImWchar> listed(const std::vector<ImWchar>& ranges) {
  std::vector<ImWchar> characters;
  for (std::size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0 && ranges[i + 1] != 0; i += 2) {
    for (unsigned c = ranges[i]; c <= ranges[i + 1]; ++c) characters.push_back(ImWchar(c));
  }
  return characters;
}

TEST(GlyphAtlasTest, CodePointZeroIsBakedAndShownAsTheReplacementCharacter) {
  const std::string with_nul("boom\0after \xE5\xB4\xA9", 14);
  EXPECT_EQ(shown_text(with_nul), "boom\uFFFDafter \u5D29");
  EXPECT_EQ(shown_text(std::string(2, '\0')), "\uFFFD\uFFFD");
  EXPECT_EQ(shown_text(""), "");

  ImFontAtlas baked;
  GlyphAtlas atlas(1.0f);
  ASSERT_FALSE(
      install_system_fonts(atlas.font_context(), system_locale().value_or(""), FontStyle::Sans)
          .empty());
  atlas.require(with_nul);
  const std::vector<ImWchar> ranges = atlas.glyph_ranges();
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.back(), 0);
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), 0), 1) << "a 0 inside the list ends it";
  const std::vector<ImWchar> characters = listed(ranges);
  for (ImWchar c : code_points("boomafter \u5D29\uFFFD")) {
    EXPECT_NE(std::find(characters.begin(), characters.end(), c), characters.end())
        << "U+" << std::hex << c << " is not listed";
  }
  atlas.build(baked);
  for (ImFont* font : every_font(atlas.fonts())) {
    EXPECT_NE(font->FindGlyphNoFallback(0xFFFD), nullptr);
    EXPECT_NE(font->FindGlyphNoFallback(0x5D29), nullptr);
  }
  EXPECT_TRUE(atlas.draws(with_nul));
}

TEST(GlyphAtlasTest, ScaledFontsAreBakedAtTheirPixelSize) {
  struct Case {
    float layout, pixels;
    float drawn;  // the body's height in window units
  };
  const Case cases[] = {{1.0f, 1.0f, kBodySize},
                        {2.0f, 1.0f, 2 * kBodySize},  // X11 at Xft.dpi 192
                        {1.0f, 2.0f, kBodySize},      // a Wayland output at scale 2
                        {1.5f, 1.0f, 1.5f * kBodySize}};
  int unscaled_rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.layout << " x " << c.pixels);
    ImFontAtlas baked;
    GlyphAtlas atlas(1.0f);
    ASSERT_FALSE(
        install_system_fonts(atlas.font_context(), system_locale().value_or(""), FontStyle::Sans)
            .empty());
    atlas.require("H");
    atlas.build(baked);
    atlas.set_scale(c.layout, c.pixels);
    if (c.layout != 1.0f || c.pixels != 1.0f) {
      EXPECT_TRUE(atlas.stale());
    }
    atlas.build(baked);
    EXPECT_FALSE(atlas.stale());
    EXPECT_FLOAT_EQ(font_height(atlas.fonts().body), c.drawn);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    baked.GetTexDataAsAlpha8(&pixels, &width, &height);
    const ImFontGlyph* glyph = atlas.fonts().body->FindGlyphNoFallback('H');
    ASSERT_NE(glyph, nullptr);
    // Rows of the glyph's bitmap in the atlas: the rasterised size, not a drawn upscale.
    const int rows = static_cast<int>(std::lround((glyph->V1 - glyph->V0) * height));
    if (unscaled_rows == 0) unscaled_rows = rows;
    const float expected = unscaled_rows * c.layout * c.pixels;
    EXPECT_NEAR(rows, expected, 1.5f);
    // Drawn back at the window's size.
    EXPECT_NEAR((glyph->Y1 - glyph->Y0) * atlas.fonts().body->Scale, unscaled_rows * c.layout,
                1.5f);
  }
}

TEST(GlyphAtlasTest, TheHourglassComesInColourFromTheEmojiFont) {
  ImFontAtlas baked;
  GlyphAtlas atlas(0.6f);
  ASSERT_FALSE(
      install_system_fonts(atlas.font_context(), system_locale().value_or(""), FontStyle::Sans)
          .empty());
  const std::string emoji[] = {"Noto Color Emoji"};
  add_named_families(atlas.font_context(), emoji, FontStyle::Sans);
  atlas.set_scale(1.5f, 1.0f);
  atlas.require("Sending… ⏳ 发送中… ⏳ ⚠ ✓");
  atlas.build(baked);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  baked.GetTexDataAsRGBA32(&pixels, &width, &height);
  ASSERT_NE(pixels, nullptr);
  for (ImFont* font : every_font(atlas.fonts())) {
    SCOPED_TRACE(font->FontSize);
    const ImFontGlyph* hourglass = font->FindGlyphNoFallback(0x23F3);
    ASSERT_NE(hourglass, nullptr) << "drawn as the fallback glyph";
    EXPECT_NE(hourglass, font->FallbackGlyph);
    EXPECT_TRUE(hourglass->Colored);
    // As tall as the line, drawn from its top.
    EXPECT_FLOAT_EQ(hourglass->Y0, 0.0f);
    EXPECT_NEAR(hourglass->Y1, font->FontSize, 1.0f);
    EXPECT_GT(hourglass->X1 - hourglass->X0, font->FontSize / 2);
    EXPECT_GE(hourglass->AdvanceX, hourglass->X1 - hourglass->X0);
    // Its pixels are in colour (the emoji's own), not the white of text coverage.
    int coloured = 0, opaque = 0;
    for (int y = std::lround(hourglass->V0 * height); y < std::lround(hourglass->V1 * height);
         ++y) {
      for (int x = std::lround(hourglass->U0 * width); x < std::lround(hourglass->U1 * width);
           ++x) {
        const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        opaque += p[3] > 128;
        coloured += p[3] > 128 && (std::abs(p[0] - p[2]) > 40 || std::abs(p[1] - p[2]) > 40);
      }
    }
    EXPECT_GT(opaque, 10);
    EXPECT_GT(coloured, opaque / 4);
    // The text fonts keep the characters they have: the header glyphs stay tintable outlines.
    for (ImWchar c : {ImWchar(0x26A0), ImWchar(0x2713), ImWchar(0x53D1)}) {
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
      ASSERT_NE(glyph, nullptr) << c;
      EXPECT_FALSE(glyph->Colored) << c;
    }
  }
}

// Every glyph of every font, at every size the window uses and on desktops of several scales,
// lies inside the line the toolkit lays out for it: text clipped to its lines (a technical
// detail's scroll area, a button) loses none of it. The underscore of DejaVu Sans lay wholly
// below the line at the technical details' size.
struct LineCase {
  std::string name;
  std::string locale;  // whose fonts are installed
  float layout, pixels;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class GlyphLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(GlyphLineTest, EveryGlyphLiesInsideItsLine) {
  const LineCase& c = GetParam();
  ImFontAtlas baked;
  GlyphAtlas atlas(1.0f);
  ASSERT_FALSE(install_system_fonts(atlas.font_context(), c.locale, FontStyle::Sans).empty());
  const std::string emoji[] = {"Noto Color Emoji"};
  add_named_families(atlas.font_context(), emoji, FontStyle::Sans);
  for (const char* locale : {"en-US", "zh-CN"}) {
    for (const auto& key : translation_keys(locale)) {
      atlas.require(lookup_translation(locale, key).value_or(""));
    }
  }
  atlas.require("ÀÉÎÕÜÅÇçgjpqy|()[]{}_⏳⚠✓ Ωμέγα Жук 发送并重启");
  atlas.set_scale(c.layout, c.pixels);
  atlas.build(baked);
  int glyphs = 0;
  for (ImFont* font : every_font(atlas.fonts())) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (!glyph.Visible || glyph.Y1 - glyph.Y0 > font->FontSize) continue;
      ++glyphs;
      EXPECT_GE(glyph.Y0, 0.0f) << "U+" << std::hex << glyph.Codepoint << " at " << font->FontSize;
      EXPECT_LE(glyph.Y1, font->FontSize)
          << "U+" << std::hex << glyph.Codepoint << " at " << font->FontSize;
    }
  }
  EXPECT_GT(glyphs, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, GlyphLineTest,
    ::testing::Values(LineCase{"English", "en-US", 1.0f, 1.0f},
                      LineCase{"EnglishAtOneAndAQuarter", "en-US", 1.25f, 1.0f},
                      LineCase{"EnglishOnAWaylandOutputAtTwo", "en-US", 1.0f, 2.0f},
                      LineCase{"Chinese", "zh-CN", 1.0f, 1.0f},
                      LineCase{"ChineseAtOneAndAHalf", "zh-CN", 1.5f, 1.0f}),
    vamu::testing::RowName());

TEST(ColourGlyphsTest, ScalingAveragesAndKeepsTransparentPixelsColourless) {
  // 4 x 2: an opaque red pixel beside a transparent green one, then two opaque blue ones.
  ColourGlyphImage image{
      4, 2, {255, 0, 0,   255, 0, 255, 0,   0,   255, 0, 0,   255, 0, 255, 0,   0,
             0,   0, 255, 255, 0, 0,   255, 255, 0,   0, 255, 255, 0, 0,   255, 255}};
  const ColourGlyphImage half = scale_image(image, 2, 1);
  ASSERT_EQ(half.rgba.size(), 8u);
  // Each half: one red and two blue opaque pixels and a transparent green one, over four.
  EXPECT_EQ(std::vector<int>(half.rgba.begin(), half.rgba.begin() + 4),
            (std::vector<int>{85, 0, 170, 191}));
  EXPECT_EQ(std::vector<int>(half.rgba.begin() + 4, half.rgba.end()),
            (std::vector<int>{85, 0, 170, 191}));
  const ColourGlyphImage same = scale_image(image, 4, 2);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    if (image.rgba[i + 3] == 0) {
      EXPECT_EQ(same.rgba[i + 3], 0);
    } else {
      EXPECT_EQ(std::vector<int>(same.rgba.begin() + i, same.rgba.begin() + i + 4),
                std::vector<int>(image.rgba.begin() + i, image.rgba.begin() + i + 4));
    }
  }
}

TEST(GlyphAtlasTest, CoverageIsRaisedToTheGamma) {
  for (const float gamma : {0.6f, 0.45f}) {
    SCOPED_TRACE(gamma);
    ImFontAtlas linear_baked, curved_baked;
    GlyphAtlas linear(1.0f), curved(gamma);
    for (GlyphAtlas* atlas : {&linear, &curved}) {
      install_system_fonts(atlas->font_context(), system_locale().value_or(""), FontStyle::Sans);
      atlas->require("Send and Restart 发送并重启");
    }
    linear.build(linear_baked);
    curved.build(curved_baked);

    unsigned char *a = nullptr, *b = nullptr;
    int aw = 0, ah = 0, bw = 0, bh = 0;
    linear_baked.GetTexDataAsAlpha8(&a, &aw, &ah);
    curved_baked.GetTexDataAsAlpha8(&b, &bw, &bh);
    ASSERT_EQ(aw, bw);
    ASSERT_EQ(ah, bh);

    // Inside a glyph every pixel is remapped; elsewhere (the white pixel, the line
    // textures) nothing changes.
    const ImFontGlyph* glyph = linear.fonts().body->FindGlyphNoFallback(0x53D1);  // 发
    ASSERT_NE(glyph, nullptr);
    const int x0 = static_cast<int>(std::lround(glyph->U0 * aw));
    const int x1 = static_cast<int>(std::lround(glyph->U1 * aw));
    const int y0 = static_cast<int>(std::lround(glyph->V0 * ah));
    const int y1 = static_cast<int>(std::lround(glyph->V1 * ah));
    int grey = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const int linear_alpha = a[y * aw + x];
        const long expected = std::lround(255.0 * std::pow(linear_alpha / 255.0, gamma));
        EXPECT_EQ(b[y * aw + x], expected) << x << "," << y;
        grey += linear_alpha > 0 && linear_alpha < 255;
      }
    }
    EXPECT_GT(grey, 0) << "no edge pixels to remap";
    const int white_x = static_cast<int>(linear_baked.TexUvWhitePixel.x * aw);
    const int white_y = static_cast<int>(linear_baked.TexUvWhitePixel.y * ah);
    EXPECT_EQ(b[white_y * aw + white_x], a[white_y * aw + white_x]);
    const ImFontAtlasCustomRect* lines =
        linear_baked.GetCustomRectByIndex(linear_baked.PackIdLines);
    for (int y = lines->Y; y < lines->Y + lines->Height; ++y) {
      for (int x = lines->X; x < lines->X + lines->Width; ++x) {
        EXPECT_EQ(b[y * aw + x], a[y * aw + x]) << "line texture changed at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace vamu
