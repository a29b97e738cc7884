// A system font family found for the window: the name asked for, the key it is installed
// under, where its bytes come from, and which face of the file it is.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "system_fonts/font_bytes.h"

namespace vamu {

struct FontSourceBytes {
  FontBytes bytes;
  bool operator==(const FontSourceBytes&) const = default;
};
struct FontSourcePath {
  std::filesystem::path path;
  bool operator==(const FontSourcePath&) const = default;
};
using FontSource = std::variant<FontSourceBytes, FontSourcePath>;

struct FontCandidate {
  std::string family;  // the family name as requested
  std::string key;     // "system:" + family + ":" + position in the searched list
  FontSource source;
  // The matched face inside the file; a collection holds several families, one per face.
  int face_index = 0;

  bool operator==(const FontCandidate&) const = default;
};

}  // namespace vamu
