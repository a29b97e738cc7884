// WM_NAME through Xlib. Kept apart: the X11 headers define macros (None, Status, Success)
// that clash with names elsewhere in the window code.
#include "vamu-reporter/src/ui/x11_title.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vamu {

void set_standard_x11_title(SDL_Window* window, const std::string& title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty property{};
  // A positive answer counts characters that had no standard form; keep the title then.
  if (Xutf8TextListToTextProperty(info.info.x11.display, list, 1, XStdICCTextStyle, &property) !=
      0) {
    if (property.value != nullptr) XFree(property.value);
    return;
  }
  XSetWMName(info.info.x11.display, info.info.x11.window, &property);
  XFree(property.value);
  XFlush(info.info.x11.display);
}

}  // namespace vamu
