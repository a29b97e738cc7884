// What the user chose on a screen in one frame.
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

}  // namespace vamu
