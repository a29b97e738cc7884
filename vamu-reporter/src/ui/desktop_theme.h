// The desktop's light or dark preference, asked of the desktop portal over the session bus
// with a short time-out so that a missing or stuck portal never delays the window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vamu {

enum class Theme { Light, Dark };

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus socket under
// XDG_RUNTIME_DIR when it exists; nothing when there is no session bus (as under Xvfb).
std::optional<std::string> session_bus_address();

// The portal's `color-scheme` answer: Dark for "prefer dark", Light for "prefer light";
// nothing when there is no bus, no portal, no preference or no answer within `timeout`.
std::optional<Theme> desktop_theme_preference(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

}  // namespace vamu
