// Light and dark styles.
#include "vamu-reporter/src/ui/ui_theme.h"

#include "vamu-reporter/src/ui/ui.h"

namespace vamu {

namespace {

// Straight blend of all four channels, alpha included: `t` 0 gives `a`, 1 gives `b`.
ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) {
  return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                a.w + (b.w - a.w) * t);
}

}  // namespace

void apply_theme_style(ImGuiStyle& style, Theme theme, float scale) {
  // Starts from fresh defaults because ScaleAllSizes multiplies in place, so a second call would
  // otherwise scale the other sizes twice. Spacing and rounding are set before it: at scale 2 the
  // spacing becomes 20.
  style = ImGuiStyle();
  if (theme == Theme::Dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  style.ItemSpacing = ImVec2(10.0f, 10.0f);
  style.FrameRounding = 4.0f;
  style.ScaleAllSizes(scale);
}

UiPalette theme_palette(const ImGuiStyle& style, float scale) {
  const ImVec4 text = style.Colors[ImGuiCol_Text];
  const ImVec4 background = style.Colors[ImGuiCol_WindowBg];
  UiPalette palette;
  palette.strong_text = ImGui::ColorConvertFloat4ToU32(text);
  palette.plain_text = ImGui::ColorConvertFloat4ToU32(mix(text, background, 0.25f));
  ImVec4 faint = mix(background, text, 0.04f);
  // The window background's alpha may be below one and the blend carries it over; this makes the
  // fill opaque.
  faint.w = 1.0f;
  palette.faint_background = ImGui::ColorConvertFloat4ToU32(faint);
  palette.border = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Border]);
  palette.button_padding = ImVec2(14.0f * scale, 8.0f * scale);
  palette.scale = scale;
  return palette;
}

float theme_text_gamma(Theme theme) {
  return theme == Theme::Dark ? kDarkTextGamma : kLightTextGamma;
}

}  // namespace vamu
