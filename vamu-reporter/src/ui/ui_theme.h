// The light and dark looks of the window: spacing, button padding, text gamma, the palette
// of the screens' signs and statuses, and the colours the screens derive from the toolkit
// style.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "vamu-reporter/src/ui/desktop_theme.h"

namespace vamu {

struct UiPalette;  // defined in ui.h

// Fully opaque colours, unmultiplied.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb AMBER{185, 115, 40};
inline constexpr Rgb GREEN{34, 139, 94};
inline constexpr Rgb RED{180, 64, 64};
inline constexpr Rgb GREY{120, 120, 120};

inline constexpr float kLightTextGamma = 0.6f;
inline constexpr float kDarkTextGamma = 0.45f;

// Sets `style` to the theme's colours with item spacing 10 x 10, every size scaled by
// `scale` (window units per point).
void apply_theme_style(ImGuiStyle& style, Theme theme, float scale = 1.0f);
// Colours for the screens from a styled toolkit; buttons padded 14 x 8 points.
UiPalette theme_palette(const ImGuiStyle& style, float scale = 1.0f);
float theme_text_gamma(Theme theme);

}  // namespace vamu
