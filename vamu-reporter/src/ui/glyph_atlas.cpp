// Baking the font families into ImGui's atlas: the first font of a family is the base, the
// others are merged behind it for the glyphs it lacks, each scaled to the same em size.
#include "vamu-reporter/src/ui/glyph_atlas.h"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>

namespace vamu {

namespace {

constexpr std::size_t kBmpSize = 0x10000;

// ImGui sizes a font by ascent minus descent; this is that height per em.
float height_per_em(const FontData& data) {
  if (!data.bytes) return 0.0f;
  const unsigned char* bytes = data.bytes->data();
  const int offset = stbtt_GetFontOffsetForIndex(bytes, data.face_index);
  stbtt_fontinfo info;
  if (offset < 0 || !stbtt_InitFont(&info, bytes, offset)) return 0.0f;
  const float per_height = stbtt_ScaleForPixelHeight(&info, 1.0f);
  const float per_em = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  return per_height > 0.0f ? per_em / per_height : 0.0f;
}

}  // namespace

GlyphAtlas::GlyphAtlas(float gamma) : gamma_(gamma), wanted_(kBmpSize, false) {
  for (char32_t c = 0x20; c < 0x7F; ++c) wanted_[c] = true;
  wanted_[0xFFFD] = true;  // drawn for malformed UTF-8
  wanted_[0x2026] = true;  // the toolkit's ellipsis
}

GlyphAtlas::~GlyphAtlas() { detach(); }

void GlyphAtlas::detach() {
  if (built_into_ == nullptr) return;
  for (ImFontConfig& cfg : built_into_->ConfigData) {
    for (const FontBytes& bytes : lent_) {
      if (cfg.FontData == bytes->data()) cfg.FontData = nullptr;
    }
  }
  lent_.clear();
  built_into_ = nullptr;
}

void GlyphAtlas::require(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += n > 0 ? n : 1;
    if (c < kBmpSize && !wanted_[c]) {
      wanted_[c] = true;
      stale_ = true;
    }
  }
}

ImFont* GlyphAtlas::add_family(ImFontAtlas& atlas, FontFamily family, float size) {
  const auto& defs = fonts_.definitions();
  std::vector<std::string> keys;
  if (auto it = defs.families.find(family); it != defs.families.end()) keys = it->second;
  ImFont* font = nullptr;
  float base_height = 0.0f;
  std::vector<const FontData*> outlines;
  std::vector<const ColourFont*> colour;
  bool builtin = false;
  for (const auto& key : keys) {
    auto data = defs.font_data.find(key);
    if (data == defs.font_data.end()) continue;
    if (data->second.bytes && height_per_em(data->second) == 0.0f) {
      // No outlines to bake: a colour bitmap font draws its own glyphs below, or nothing.
      if (const ColourFont* fallback = colour_font(key, data->second)) colour.push_back(fallback);
      continue;
    }
    if (data->second.bytes) {
      outlines.push_back(&data->second);
    } else {
      builtin = true;
    }
    ImFontConfig cfg;
    cfg.MergeMode = font != nullptr;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    cfg.GlyphRanges = ranges_.Data;
    ImFont* added = nullptr;
    if (!data->second.bytes) {
      cfg.SizePixels = size;
      added = atlas.AddFontDefault(&cfg);
    } else {
      // ImGui copies font data it does not own, once per font and size: 20 MB for each CJK
      // face. It gets the shared bytes as "owned" instead, and detach() takes them back
      // before the atlas could free them.
      cfg.FontDataOwnedByAtlas = true;
      cfg.FontNo = data->second.face_index;
      const float height = height_per_em(data->second);
      float pixels = size;
      if (font == nullptr) {
        base_height = height;
      } else if (base_height > 0.0f && height > 0.0f) {
        pixels = size * height / base_height;
      }
      lent_.push_back(data->second.bytes);
      auto* bytes = const_cast<std::uint8_t*>(data->second.bytes->data());
      added = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data->second.bytes->size()),
                                         pixels, &cfg, ranges_.Data);
    }
    if (font == nullptr) font = added;
  }
  if (font == nullptr) {
    ImFontConfig cfg;
    cfg.SizePixels = size;
    cfg.GlyphRanges = ranges_.Data;
    font = atlas.AddFontDefault(&cfg);
    builtin = true;
  }
  if (!colour.empty()) add_colour_glyphs(atlas, font, size, outlines, builtin, colour);
  return font;
}

const ColourFont* GlyphAtlas::colour_font(const std::string& key, const FontData& data) {
  if (colour_fonts_generation_ != fonts_.generation()) {
    colour_fonts_.clear();
    colour_fonts_generation_ = fonts_.generation();
  }
  auto [it, inserted] = colour_fonts_.try_emplace(key);
  if (inserted) it->second = ColourFont::open(data.bytes, data.face_index);
  return it->second ? &*it->second : nullptr;
}

void GlyphAtlas::add_colour_glyphs(ImFontAtlas& atlas, ImFont* font, float size,
                                   const std::vector<const FontData*>& outlines, bool builtin,
                                   const std::vector<const ColourFont*>& colour) {
  std::vector<stbtt_fontinfo> infos;
  for (const FontData* data : outlines) {
    const unsigned char* bytes = data->bytes->data();
    const int offset = stbtt_GetFontOffsetForIndex(bytes, data->face_index);
    stbtt_fontinfo info;
    if (offset >= 0 && stbtt_InitFont(&info, bytes, offset)) infos.push_back(info);
  }
  const int height = static_cast<int>(std::lround(size));
  // ASCII is in every text font; the built-in one has Latin-1 too.
  for (std::size_t c = builtin ? 0x100 : 0x80; c < kBmpSize; ++c) {
    if (!wanted_[c]) continue;
    const bool outlined = std::any_of(infos.begin(), infos.end(), [c](const stbtt_fontinfo& info) {
      return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
    });
    if (outlined) continue;
    for (const ColourFont* fallback : colour) {
      if (!fallback->has(static_cast<char32_t>(c))) continue;
      auto image = fallback->render(static_cast<char32_t>(c), height);
      if (!image) continue;
      // The full line height from the top of the line, as wide as its proportions make it.
      const int rect =
          atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(c), image->width, image->height,
                                       static_cast<float>(image->width) + 1.0f);
      colour_glyphs_.push_back({rect, font, static_cast<ImWchar>(c), std::move(*image)});
      break;
    }
  }
}

void GlyphAtlas::paint_colour_glyphs(ImFontAtlas& atlas) {
  if (colour_glyphs_.empty()) return;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  if (pixels == nullptr) return;
  for (const auto& glyph : colour_glyphs_) {
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(glyph.rect);
    if (rect == nullptr || !rect->IsPacked()) continue;
    for (int y = 0; y < glyph.image.height && rect->Y + y < height; ++y) {
      for (int x = 0; x < glyph.image.width && rect->X + x < width; ++x) {
        const std::uint8_t* from =
            &glyph.image.rgba[(static_cast<std::size_t>(y) * glyph.image.width + x) * 4];
        unsigned char* to =
            &pixels[(static_cast<std::size_t>(rect->Y + y) * width + rect->X + x) * 4];
        std::copy(from, from + 4, to);
      }
    }
    // Drawn in its own colours, not tinted by the text colour.
    for (ImFontGlyph& baked : glyph.font->Glyphs) {
      if (baked.Codepoint == glyph.c) baked.Colored = 1;
    }
  }
  colour_glyphs_.clear();
}

void GlyphAtlas::build(ImFontAtlas& atlas) {
  ImFontGlyphRangesBuilder builder;
  for (std::size_t c = 0; c < kBmpSize; ++c) {
    if (wanted_[c]) builder.AddChar(static_cast<ImWchar>(c));
  }
  ranges_.clear();
  builder.BuildRanges(&ranges_);

  detach();
  atlas.Clear();
  colour_glyphs_.clear();
  built_into_ = &atlas;
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  const float pixels_per_point = scale_.layout * scale_.pixels;
  ui_fonts_.body = add_family(atlas, FontFamily::Proportional, kBodySize * pixels_per_point);
  ui_fonts_.small = add_family(atlas, FontFamily::Proportional, kSmallSize * pixels_per_point);
  ui_fonts_.heading = add_family(atlas, FontFamily::Proportional, kHeadingSize * pixels_per_point);
  ui_fonts_.glyph = add_family(atlas, FontFamily::Proportional, kGlyphSize * pixels_per_point);
  ui_fonts_.monospace = add_family(atlas, FontFamily::Monospace, kMonospaceSize * pixels_per_point);
  ui_fonts_.detail_value =
      add_family(atlas, FontFamily::Monospace, kDetailValueSize * pixels_per_point);
  ui_fonts_.backtrace = add_family(atlas, FontFamily::Monospace, kBacktraceSize * pixels_per_point);
  atlas.Build();
  apply_gamma(atlas);
  paint_colour_glyphs(atlas);
  // Drawn in window units: a font baked at twice the pixels is drawn at half its bake.
  for (ImFont* font : atlas.Fonts) font->Scale = 1.0f / scale_.pixels;
  baked_scale_ = scale_;
  stale_ = false;
  baked_generation_ = fonts_.generation();
}

void GlyphAtlas::apply_gamma(ImFontAtlas& atlas) const {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  if (pixels == nullptr) return;
  unsigned char table[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>(std::lround(255.0 * std::pow(i / 255.0, gamma_)));
  }
  // Only glyph rectangles: the atlas also holds the white pixel and line textures.
  for (ImFont* font : atlas.Fonts) {
    for (const ImFontGlyph& glyph : font->Glyphs) {
      if (!glyph.Visible) continue;
      const int x0 = static_cast<int>(std::lround(glyph.U0 * width));
      const int x1 = static_cast<int>(std::lround(glyph.U1 * width));
      const int y0 = static_cast<int>(std::lround(glyph.V0 * height));
      const int y1 = static_cast<int>(std::lround(glyph.V1 * height));
      for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
          unsigned char& a = pixels[static_cast<std::size_t>(y) * width + x];
          a = table[a];
        }
      }
    }
  }
}

}  // namespace vamu
