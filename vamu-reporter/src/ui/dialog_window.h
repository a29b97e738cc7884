// How the report window presents itself to the desktop as a fixed-size dialog: the
// application identifier as its Wayland app_id, and equal minimum and maximum sizes.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>

namespace vamu {

// While alive, makes the window shell take `app_id` as the Wayland app_id of the windows it
// opens (SDL 2.26 reads it from an environment variable while it starts, and otherwise uses
// the executable's file name). Start the shell inside its lifetime; the previous value comes
// back afterwards, so that programs started later by the window do not inherit it.
class ScopedWaylandAppId {
 public:
  explicit ScopedWaylandAppId(const std::string& app_id);
  ~ScopedWaylandAppId();
  ScopedWaylandAppId(const ScopedWaylandAppId&) = delete;
  ScopedWaylandAppId& operator=(const ScopedWaylandAppId&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Sizes the window to `width` x `height` and makes that both its minimum and its maximum
// size. A tiling compositor floats a toplevel whose minimum and maximum sizes are equal
// instead of tiling it, and decides when the first frame is committed: call this before the
// first frame is drawn, and again for every later size.
void set_fixed_window_size(SDL_Window* window, int width, int height);

}  // namespace vamu
