// The desktop's scale: Xft.dpi read from X resource texts as xrdb writes them, and the
// factor made of it or of a display's physical DPI.
#include "vamu-reporter/src/ui/display_scale.h"

#include <gtest/gtest.h>

#include <string>

namespace vamu {
namespace {

TEST(XftDpiTest, ReadsTheResourceWhereverXrdbPutsIt) {
  struct Case {
    std::string resources;
    std::optional<float> dpi;
  };
  const Case cases[] = {
      {"Xft.dpi:\t192\n", 192.0f},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0f},
      {"Xft.dpi: 120.5\n", 120.5f},
      {"*dpi:\t168\n", 168.0f},  // a wildcard matches too
      {"", std::nullopt},
      {"Xft.antialias:\t1\n", std::nullopt},
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-96\n", std::nullopt},
      {"Xcursor.dpi:\t192\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xft_dpi(c.resources.c_str()), c.dpi) << c.resources;
  EXPECT_EQ(xft_dpi(nullptr), std::nullopt);
}

TEST(DesktopScaleTest, FactorsFromDpi) {
  EXPECT_FLOAT_EQ(scale_from_xft_dpi(96.0f), 1.0f);
  EXPECT_FLOAT_EQ(scale_from_xft_dpi(192.0f), 2.0f);
  EXPECT_FLOAT_EQ(scale_from_xft_dpi(144.0f), 1.5f);
  EXPECT_FLOAT_EQ(scale_from_xft_dpi(120.0f), 1.25f);
  EXPECT_FLOAT_EQ(scale_from_xft_dpi(10.0f), 0.5f);
  EXPECT_FLOAT_EQ(scale_from_xft_dpi(1000.0f), 4.0f);
  // A physical DPI near 96 (a virtual X server says 100) is no scaled desktop.
  EXPECT_FLOAT_EQ(scale_from_display_dpi(100.0f), 1.0f);
  EXPECT_FLOAT_EQ(scale_from_display_dpi(72.0f), 1.0f);
  EXPECT_FLOAT_EQ(scale_from_display_dpi(190.0f), 2.0f);
  EXPECT_FLOAT_EQ(scale_from_display_dpi(141.0f), 1.5f);
  EXPECT_FLOAT_EQ(scale_from_display_dpi(2000.0f), 4.0f);
  EXPECT_FLOAT_EQ(desktop_scale("wayland"), 1.0f);
}

}  // namespace
}  // namespace vamu
