// What the user chose on a screen in one frame, and the colours the screens use.
#pragma once

#include <cstdint>

namespace vamu {

enum class UiAction : std::uint8_t {
  None = 0,
  SendAndRestart = 1,
  TryAgain = 2,
  Cancel = 3,
  Restart = 4,
  RestartSafeMode = 5,
  Quit = 6,
  ForceStop = 7,
};

// Fully opaque colours, unmultiplied.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb AMBER{185, 115, 40};
inline constexpr Rgb GREEN{34, 139, 94};
inline constexpr Rgb RED{180, 64, 64};
inline constexpr Rgb GREY{120, 120, 120};

}  // namespace vamu
