// PNG decoding of the window icon through stb_image.
#include "vamu-reporter/src/ui/app_icon.h"

#include <stb_image.h>

#include <climits>
#include <cstring>

namespace vamu {

// Decodes an image held in memory into an owned RGBA buffer, copying the decoder's pixels before
// freeing them.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.size() > static_cast<std::size_t>(INT_MAX)) return fail("image too large");
  int width = 0, height = 0, channels = 0;
  // The final 4 forces four channels whatever the file holds; `channels` gets the file's own
  // count. The length is an int, hence the limit above.
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height,
                                          &channels, 4);
  if (pixels == nullptr) {
    const char* reason = stbi_failure_reason();
    return fail(reason != nullptr ? reason : "unknown image error");
  }
  RgbaImage image{width, height, {}};
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace vamu
