// The window title as X11 window managers and tools read it from WM_NAME.
#pragma once

#include <SDL.h>

#include <string>

namespace vamu {

// On X11, rewrites the window's WM_NAME in the standard text form (STRING when the title is
// Latin-1, COMPOUND_TEXT otherwise). Under a UTF-8 locale the window shell writes it in the
// locale's own encoding, which many readers cannot decode. Does nothing on other systems or
// when the title cannot be converted.
void set_standard_x11_title(SDL_Window* window, const std::string& title);

}  // namespace vamu
