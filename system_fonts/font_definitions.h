// The window's font set, independent of how the GUI toolkit bakes it: font data by key, and
// for the proportional and the monospace family the keys to try in order.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "system_fonts/font_candidate.h"

namespace vamu {

enum class FontFamily { Proportional, Monospace };

struct FontData {
  FontBytes bytes;  // empty: the toolkit's built-in font
  int face_index = 0;

  bool operator==(const FontData&) const = default;
};

struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<FontFamily, std::vector<std::string>> families;

  bool operator==(const FontDefinitions&) const = default;
};

// Key of the toolkit's own font in the default definitions.
inline constexpr const char* kBuiltinFontKey = "builtin:ProggyClean";

// The toolkit's built-in font as the only font of both families.
FontDefinitions default_font_definitions();

// Puts `key` at the front of `family`'s list unless the list already holds it.
void prepend_family(std::map<FontFamily, std::vector<std::string>>& families, FontFamily family,
                    const std::string& key);

// The fonts part of the toolkit context: what the window bakes its glyph atlas from.
class FontContext {
 public:
  FontContext() : definitions_(default_font_definitions()) {}

  const FontDefinitions& definitions() const { return definitions_; }
  // Replaces every definition.
  void set_fonts(FontDefinitions definitions);
  // Adds one font under `key` at the lowest priority of each family given: after every key
  // already there.
  void add_font(const std::string& key, FontData data, std::span<const FontFamily> families);
  // Grows with every change, so the atlas knows when to rebuild.
  unsigned generation() const { return generation_; }

 private:
  FontDefinitions definitions_;
  unsigned generation_ = 0;
};

}  // namespace vamu
