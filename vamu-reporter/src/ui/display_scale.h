// The desktop's scale factor: how many window units stand for one point of the window's
// sizes. On X11 the desktop states it as the Xft.dpi resource (96 is 1x, 192 the common 2x);
// on Wayland the compositor scales the window itself and the window sees it only as a
// drawable larger than the window.
#pragma once

#include <optional>
#include <string_view>

namespace vamu {

// Xft.dpi of an X resource database text (the RESOURCE_MANAGER property, as xrdb writes
// it); nothing when it is absent or not a positive number.
std::optional<float> xft_dpi(const char* resources);

// The scale for an Xft.dpi: dpi / 96, kept within 0.5 to 4.
float scale_from_xft_dpi(float dpi);
// The scale for a display's physical DPI, which is seldom exactly 96: dpi / 96 rounded to a
// quarter, kept within 1 to 4.
float scale_from_display_dpi(float dpi);

// Window units per point for the window shell's `driver`: on "x11" the Xft.dpi of the
// display, else the window shell's DPI of the first display, else 1; on "wayland" 1.
float desktop_scale(std::string_view driver);

}  // namespace vamu
