// The light and dark looks of the window: spacing, button padding, text gamma and the
// colours the screens derive from the toolkit style.
#pragma once

#include <imgui.h>

#include "vamu-reporter/src/ui/desktop_theme.h"
#include "vamu-reporter/src/ui/ui.h"

namespace vamu {

inline constexpr float kLightTextGamma = 0.6f;
inline constexpr float kDarkTextGamma = 0.45f;

// Sets `style` to the theme's colours with item spacing 10 x 10, every size scaled by
// `scale` (window units per point).
void apply_theme_style(ImGuiStyle& style, Theme theme, float scale = 1.0f);
// Colours for the screens from a styled toolkit; buttons padded 14 x 8 points.
UiPalette theme_palette(const ImGuiStyle& style, float scale = 1.0f);
float theme_text_gamma(Theme theme);

}  // namespace vamu
