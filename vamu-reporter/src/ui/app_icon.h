// The window icon: a 128 x 128 PNG stored in the program, decoded at start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace vamu {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// The stored PNG file.
std::span<const std::uint8_t> app_icon_png();

// Decodes PNG bytes into RGBA; the error is the decoder's description.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace vamu
