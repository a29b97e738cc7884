// The report window's app_id and fixed size; see dialog_window.h.
#include "vamu-reporter/src/ui/dialog_window.h"

#include <algorithm>
#include <cstdlib>

namespace vamu {

namespace {
constexpr const char* kAppIdVariable = "SDL_VIDEO_WAYLAND_WMCLASS";
}

ScopedWaylandAppId::ScopedWaylandAppId(const std::string& app_id) {
  if (const char* previous = std::getenv(kAppIdVariable)) previous_ = previous;
  ::setenv(kAppIdVariable, app_id.c_str(), 1);
}

ScopedWaylandAppId::~ScopedWaylandAppId() {
  if (previous_) {
    ::setenv(kAppIdVariable, previous_->c_str(), 1);
  } else {
    ::unsetenv(kAppIdVariable);
  }
}

void set_fixed_window_size(SDL_Window* window, int width, int height) {
  // The shell refuses a minimum above the maximum and the reverse: widen the maximum first,
  // then set the minimum, then bring the maximum down to it.
  int max_width = 0, max_height = 0;
  SDL_GetWindowMaximumSize(window, &max_width, &max_height);
  SDL_SetWindowMaximumSize(window, std::max(width, max_width), std::max(height, max_height));
  SDL_SetWindowMinimumSize(window, width, height);
  SDL_SetWindowMaximumSize(window, width, height);
  SDL_SetWindowSize(window, width, height);
}

}  // namespace vamu
