// Baking the font families into ImGui's atlas with its FreeType builder, which checks the font
// data it reads: the first font of a family is the base, the others are merged behind it for
// the glyphs it lacks, each scaled to the same em size.
#include "vamu-reporter/src/ui/glyph_atlas.h"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace vamu {

namespace {

constexpr std::size_t kBmpSize = 0x10000;

// The toolkit's list form: pairs of first and last code point, ended by a 0.
std::vector<ImWchar> ranges_of(const std::vector<char32_t>& sorted) {
  std::vector<ImWchar> ranges;
  for (char32_t c : sorted) {
    if (!ranges.empty() && ranges.back() + 1u == c) {
      ranges.back() = static_cast<ImWchar>(c);
    } else {
      ranges.push_back(static_cast<ImWchar>(c));
      ranges.push_back(static_cast<ImWchar>(c));
    }
  }
  ranges.push_back(0);
  return ranges;
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // No byte of a multi-byte UTF-8 sequence is 0: this is U+0000 and nothing else.
    if (c == '\0') {
      utf8::append(shown, utf8::kReplacementCharacter);
    } else {
      shown += c;
    }
  }
  return shown;
}

bool each_drawn_char(std::string_view text, const std::function<bool(unsigned int)>& f) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += n > 0 ? n : 1;
    if (!f(c)) return false;
  }
  return true;
}

GlyphAtlas::GlyphAtlas(float gamma) : gamma_(gamma), wanted_(kBmpSize, false) {
  for (char32_t c = 0x20; c < 0x7F; ++c) wanted_[c] = true;
  wanted_[utf8::kReplacementCharacter] = true;  // drawn for malformed UTF-8 and for U+0000
  wanted_[0x2026] = true;                       // the toolkit's ellipsis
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
  std::string shown;
  if (text.find('\0') != std::string_view::npos) {
    shown = shown_text(text);
    text = shown;
  }
  each_drawn_char(text, [this](unsigned int c) {
    if (c < kBmpSize && !wanted_[c]) {
      wanted_[c] = true;
      stale_ = true;
    }
    return true;
  });
}

std::vector<ImWchar> GlyphAtlas::glyph_ranges() const {
  std::vector<char32_t> wanted;
  for (std::size_t c = 0; c < kBmpSize; ++c) {
    if (wanted_[c]) wanted.push_back(static_cast<char32_t>(c));
  }
  return ranges_of(wanted);
}

bool GlyphAtlas::draws(std::string_view text) const {
  const ImFont* font = ui_fonts_.body;
  if (font == nullptr) return false;
  return each_drawn_char(shown_text(text), [font](unsigned int c) {
    if (c == '\n' || c == '\r') return true;
    return c < kBmpSize && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  });
}

void GlyphAtlas::forget_faces_of_older_font_sets() {
  if (faces_generation_ == fonts_.generation()) return;
  outline_faces_.clear();
  colour_fonts_.clear();
  faces_generation_ = fonts_.generation();
}

const OutlineFace* GlyphAtlas::outline_face(const std::string& key, const FontData& data) {
  forget_faces_of_older_font_sets();
  auto [it, inserted] = outline_faces_.try_emplace(key);
  if (inserted) it->second = OutlineFace::open(data.bytes, data.face_index);
  return it->second ? &*it->second : nullptr;
}

const ColourFont* GlyphAtlas::colour_font(const std::string& key, const FontData& data) {
  forget_faces_of_older_font_sets();
  auto [it, inserted] = colour_fonts_.try_emplace(key);
  if (inserted) it->second = ColourFont::open(data.bytes, data.face_index);
  return it->second ? &*it->second : nullptr;
}

const ImWchar* GlyphAtlas::face_ranges(const OutlineFace& face, float pixels,
                                       std::vector<bool>& claimed) {
  std::vector<char32_t> baked;
  for (std::size_t i = 0; i < wanted_list_.size(); ++i) {
    if (claimed[i] || !face.bakes(wanted_list_[i], pixels)) continue;
    claimed[i] = true;
    baked.push_back(wanted_list_[i]);
  }
  if (baked.empty()) return nullptr;
  return ranges_.emplace_back(ranges_of(baked)).data();
}

ImFont* GlyphAtlas::add_family(ImFontAtlas& atlas, FontFamily family, float size, bool system) {
  const auto& defs = fonts_.definitions();
  std::vector<std::string> keys;
  if (auto it = defs.families.find(family); system && it != defs.families.end()) keys = it->second;
  const ImWchar* all_wanted = ranges_.front().data();
  ImFont* font = nullptr;
  float base_height = 0.0f;
  std::vector<SizedFace> outlines;
  std::vector<const ColourFont*> colour;
  bool builtin = false;
  // By index in wanted_list_: the characters a face before has, which the builder takes
  // from that face alone.
  std::vector<bool> claimed(wanted_list_.size(), false);
  for (const auto& key : keys) {
    auto data = defs.font_data.find(key);
    if (data == defs.font_data.end()) continue;
    ImFontConfig cfg;
    cfg.MergeMode = font != nullptr;
    ImFont* added = nullptr;
    if (!data->second.bytes) {
      cfg.SizePixels = size;
      cfg.GlyphRanges = all_wanted;
      added = atlas.AddFontDefault(&cfg);
      builtin = true;
    } else {
      const OutlineFace* face = outline_face(key, data->second);
      if (face == nullptr) {
        // No outlines to bake: a colour bitmap font draws its own glyphs below, or nothing.
        if (const ColourFont* fallback = colour_font(key, data->second)) {
          colour.push_back(fallback);
        }
        continue;
      }
      const float height = face->height_per_em();
      float pixels = size;
      if (font == nullptr) {
        base_height = height;
      } else if (base_height > 0.0f) {
        // The builder takes whole pixels: the nearest keeps the em closest to the base's.
        pixels = std::round(size * height / base_height);
      }
      const ImWchar* ranges = face_ranges(*face, pixels, claimed);
      if (ranges == nullptr) continue;
      // ImGui copies font data it does not own, once per font and size: 20 MB for each CJK
      // face. It gets the shared bytes as "owned" instead, and detach() takes them back
      // before the atlas could free them.
      cfg.FontDataOwnedByAtlas = true;
      cfg.FontNo = data->second.face_index;
      lent_.push_back(data->second.bytes);
      auto* bytes = const_cast<std::uint8_t*>(data->second.bytes->data());
      added = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data->second.bytes->size()),
                                         pixels, &cfg, ranges);
      outlines.push_back({face, pixels});
    }
    if (font == nullptr) font = added;
  }
  if (font == nullptr) {
    ImFontConfig cfg;
    cfg.SizePixels = size;
    cfg.GlyphRanges = all_wanted;
    font = atlas.AddFontDefault(&cfg);
    builtin = true;
  }
  if (!colour.empty()) add_colour_glyphs(atlas, font, size, outlines, builtin, colour);
  return font;
}

void GlyphAtlas::add_colour_glyphs(ImFontAtlas& atlas, ImFont* font, float size,
                                   const std::vector<SizedFace>& outlines, bool builtin,
                                   const std::vector<const ColourFont*>& colour) {
  const int height = static_cast<int>(std::lround(size));
  // ASCII is in every text font; the built-in one has Latin-1 too.
  for (char32_t c : wanted_list_) {
    if (c < (builtin ? 0x100u : 0x80u)) continue;
    const bool outlined = std::any_of(outlines.begin(), outlines.end(), [c](const SizedFace& f) {
      return f.face->bakes(c, f.pixels);
    });
    if (outlined) continue;
    for (const ColourFont* fallback : colour) {
      if (!fallback->has(c)) continue;
      auto image = fallback->render(c, height);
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

void GlyphAtlas::add_fonts(ImFontAtlas& atlas, bool system) {
  detach();
  atlas.Clear();
  colour_glyphs_.clear();
  ranges_.resize(1);  // the first list, of every character noted, stays
  built_into_ = &atlas;
  atlas.Flags |= ImFontAtlasFlags_NoMouseCursors;
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = kGlyphBuilderFlags;
  const float pixels_per_point = scale_.layout * scale_.pixels;
  auto add = [&](FontFamily family, float size) {
    return add_family(atlas, family, size * pixels_per_point, system);
  };
  ui_fonts_.body = add(FontFamily::Proportional, kBodySize);
  ui_fonts_.small = add(FontFamily::Proportional, kSmallSize);
  ui_fonts_.heading = add(FontFamily::Proportional, kHeadingSize);
  ui_fonts_.glyph = add(FontFamily::Proportional, kGlyphSize);
  ui_fonts_.monospace = add(FontFamily::Monospace, kMonospaceSize);
  ui_fonts_.detail_value = add(FontFamily::Monospace, kDetailValueSize);
  ui_fonts_.backtrace = add(FontFamily::Monospace, kBacktraceSize);
}

void GlyphAtlas::build(ImFontAtlas& atlas) {
  wanted_list_.clear();
  for (std::size_t c = 0; c < kBmpSize; ++c) {
    if (wanted_[c]) wanted_list_.push_back(static_cast<char32_t>(c));
  }
  ranges_.assign(1, ranges_of(wanted_list_));

  add_fonts(atlas, true);
  if (!atlas.Build()) {
    // Every face handed over was opened the way the builder opens it, so this is not
    // expected; should it happen, the toolkit's own font still shows the window.
    add_fonts(atlas, false);
    atlas.Build();
  }
  fit_glyphs_into_lines(atlas);
  apply_gamma(atlas);
  paint_colour_glyphs(atlas);
  // Drawn in window units: a font baked at twice the pixels is drawn at half its bake.
  for (ImFont* font : atlas.Fonts) font->Scale = 1.0f / scale_.pixels;
  baked_scale_ = scale_;
  stale_ = false;
  baked_generation_ = fonts_.generation();
}

void GlyphAtlas::fit_glyphs_into_lines(ImFontAtlas& atlas) {
  for (ImFont* font : atlas.Fonts) {
    for (ImFontGlyph& glyph : font->Glyphs) {
      // Whole pixels, so the glyph stays on the pixel grid it was rendered for.
      float shift = 0.0f;
      if (glyph.Y1 > font->FontSize) shift = std::floor(font->FontSize - glyph.Y1);
      // A glyph taller than its line keeps its top.
      if (glyph.Y0 + shift < 0.0f) shift = -glyph.Y0;
      glyph.Y0 += shift;
      glyph.Y1 += shift;
    }
  }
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
