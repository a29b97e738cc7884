// Reading the desktop's scale. Kept apart: the X11 headers define macros (None, Status,
// Success) that clash with names elsewhere in the window code.
#include "vamu-reporter/src/ui/display_scale.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vamu {

std::optional<float> xft_dpi(const char* resources) {
  if (resources == nullptr) return std::nullopt;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (database == nullptr) return std::nullopt;
  std::optional<float> dpi;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    char* end = nullptr;
    const float parsed = std::strtof(value.addr, &end);
    if (end != value.addr && std::isfinite(parsed) && parsed > 0.0f) dpi = parsed;
  }
  XrmDestroyDatabase(database);
  return dpi;
}

float scale_from_xft_dpi(float dpi) { return std::clamp(dpi / 96.0f, 0.5f, 4.0f); }

float scale_from_display_dpi(float dpi) {
  return std::clamp(std::round(dpi / 96.0f * 4.0f) / 4.0f, 1.0f, 4.0f);
}

namespace {

// The display's own connection reads the resources at connection time too; a short one of
// our own keeps the window shell's private.
std::optional<float> display_xft_dpi() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const auto dpi = xft_dpi(XResourceManagerString(display));
  XCloseDisplay(display);
  return dpi;
}

}  // namespace

float desktop_scale(std::string_view driver) {
  if (driver != "x11") return 1.0f;
  if (const auto dpi = display_xft_dpi()) return scale_from_xft_dpi(*dpi);
  float diagonal = 0.0f, horizontal = 0.0f, vertical = 0.0f;
  if (SDL_GetDisplayDPI(0, &diagonal, &horizontal, &vertical) == 0 && horizontal > 0.0f) {
    return scale_from_display_dpi(horizontal);
  }
  return 1.0f;
}

}  // namespace vamu
