// The desktop's light or dark preference, asked of the desktop portal over the session bus
// with a short time-out so that a missing or stuck portal never delays the window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace vamu {

enum class Theme { Light, Dark };

// The session bus address: DBUS_SESSION_BUS_ADDRESS, else the user bus socket under
// XDG_RUNTIME_DIR when it exists; nothing when there is no session bus (as under Xvfb).
std::optional<std::string> session_bus_address();

// The portal's `color-scheme` answer: Dark for "prefer dark", Light for "prefer light";
// nothing when there is no bus, no portal, no preference or no answer within `timeout`.
std::optional<Theme> desktop_theme_preference(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

// Follows the portal's SettingChanged signal for the colour scheme, on a thread of its own
// from construction to destruction, so that the window can switch while it is open. Without
// a session bus it does nothing.
class DesktopThemeWatch {
 public:
  // `changed` is called on the watching thread after each change.
  explicit DesktopThemeWatch(std::function<void()> changed);
  ~DesktopThemeWatch();
  DesktopThemeWatch(const DesktopThemeWatch&) = delete;
  DesktopThemeWatch& operator=(const DesktopThemeWatch&) = delete;

  // The theme of the latest change not taken yet: Dark for "prefer dark", Light for "prefer
  // light" and for no preference (the window's fallback).
  std::optional<Theme> take_change();
  // Waits until the subscription is in place; false when there is none after `timeout`.
  bool wait_until_listening(std::chrono::milliseconds timeout);

 private:
  void run();

  std::function<void()> changed_;
  UniqueFd wake_read_, wake_write_;
  std::mutex mutex_;
  std::condition_variable listening_changed_;
  bool listening_ = false;
  std::optional<Theme> pending_;
  std::thread thread_;
};

}  // namespace vamu
