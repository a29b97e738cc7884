// Baking the font families into ImGui's atlas: the first font of a family is the base, the
// others are merged behind it for the glyphs it lacks, each scaled to the same em size.
#include "vamu-reporter/src/ui/glyph_atlas.h"

#include <imgui_internal.h>
#include <stb_truetype.h>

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
  for (const auto& key : keys) {
    auto data = defs.font_data.find(key);
    if (data == defs.font_data.end()) continue;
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
  }
  return font;
}

void GlyphAtlas::build(ImFontAtlas& atlas) {
  ImFontGlyphRangesBuilder builder;
  baked_count_ = 0;
  for (std::size_t c = 0; c < kBmpSize; ++c) {
    if (wanted_[c]) {
      builder.AddChar(static_cast<ImWchar>(c));
      ++baked_count_;
    }
  }
  ranges_.clear();
  builder.BuildRanges(&ranges_);

  detach();
  atlas.Clear();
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
  // Drawn in window units: a font baked at twice the pixels is drawn at half its bake.
  for (ImFont* font : atlas.Fonts) font->Scale = 1.0f / scale_.pixels;
  baked_scale_ = scale_;
  apply_gamma(atlas);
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
