// The window shell: SDL2 window with an OpenGL 3 context, Dear ImGui on top, and a loop that
// sleeps until input arrives or a requested repaint is due, so an idle window uses no CPU.
#include "vamu-reporter/src/ui/report_window.h"

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "data_dirs/app_identifier.h"
#include "vamu-reporter/src/i18n/current_locale.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/log/monitor_log.h"
#include "vamu-reporter/src/ui/app_icon.h"
#include "vamu-reporter/src/ui/dialog_window.h"
#include "vamu-reporter/src/ui/display_scale.h"
#include "vamu-reporter/src/ui/font_bake.h"
#include "vamu-reporter/src/ui/frame_update.h"
#include "vamu-reporter/src/ui/gl_attributes.h"
#include "vamu-reporter/src/ui/keyboard_focus.h"
#include "vamu-reporter/src/ui/locale_coverage.h"
#include "vamu-reporter/src/ui/start_crash_log.h"
#include "vamu-reporter/src/ui/ui_theme.h"
#include "vamu-reporter/src/ui/window_loop.h"
#include "vamu-reporter/src/ui/x11_title.h"

namespace vamu {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The chosen language's texts when the fonts found can draw them, else English: a Chinese
// locale on a system without a Chinese font would show placeholder glyphs for every title,
// label and button. Says so in the window's log; true when it fell back.
bool fall_back_to_drawable_locale(const GlyphAtlas& atlas) {
  const std::string locale = current_locale();
  if (locale_texts_drawn(atlas, locale)) return false;
  set_current_locale("en-US");
  window_log("no font found can draw the " + locale + " texts; the window shows them in en-US");
  return true;
}

struct SdlSession {
  bool started = false;
  ~SdlSession() {
    if (started) SDL_Quit();
  }
};

struct Window {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ~Window() {
    if (gl != nullptr) SDL_GL_DeleteContext(gl);
    if (window != nullptr) SDL_DestroyWindow(window);
  }
};

struct ImGuiSession {
  bool context = false;
  bool sdl = false;
  bool opengl = false;
  ~ImGuiSession() {
    if (opengl) ImGui_ImplOpenGL3_Shutdown();
    if (sdl) ImGui_ImplSDL2_Shutdown();
    if (context) ImGui::DestroyContext();
  }
};

constexpr const char* kNoDisplay =
    "failed to open the window: no display available (set DISPLAY or WAYLAND_DISPLAY)";

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether any display could be reached: X11 needs DISPLAY; Wayland takes WAYLAND_DISPLAY,
// WAYLAND_SOCKET or the default socket. Asking the window shell without one only probes
// (and its Wayland library prints its own complaint) before it picks its invisible driver.
bool display_named() {
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET")) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(runtime) / "wayland-0", error);
}

// The display variables as set, for the error when none of them could be reached.
std::string named_displays() {
  std::string names;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
    if (!set(name)) continue;
    if (!names.empty()) names += ", ";
    names += std::string(name) + "=" + std::getenv(name);
  }
  return names.empty() ? "the default Wayland socket" : names;
}

// The keys the window's keyboard navigation takes over from the toolkit's key state, which
// would lose a press and release that arrive between two frames.
std::optional<NavKey> nav_key(const SDL_KeyboardEvent& key) {
  const bool repeat = key.repeat != 0;
  switch (key.keysym.sym) {
    case SDLK_TAB:
      if (key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) return std::nullopt;
      return key.keysym.mod & KMOD_SHIFT ? NavKey::Previous : NavKey::Next;
    case SDLK_SPACE:
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      if (repeat) return std::nullopt;
      return NavKey::Activate;
    case SDLK_LEFT:
      return NavKey::Left;
    case SDLK_RIGHT:
      return NavKey::Right;
    case SDLK_UP:
      return NavKey::Up;
    case SDLK_DOWN:
      return NavKey::Down;
    default:
      return std::nullopt;
  }
}

bool taken_key(const SDL_Event& event) {
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return false;
  SDL_KeyboardEvent key = event.key;
  key.repeat = 0;
  key.keysym.mod = KMOD_NONE;
  return nav_key(key).has_value();
}

// Framebuffer pixels per window unit.
float pixel_ratio(SDL_Window* window) {
  int width = 0, height = 0, pixels = 0;
  SDL_GetWindowSize(window, &width, &height);
  SDL_GL_GetDrawableSize(window, &pixels, &height);
  return width > 0 && pixels > 0 ? static_cast<float>(pixels) / static_cast<float>(width) : 1.0f;
}

void upload_atlas(GlyphAtlas& atlas) {
  atlas.build(*ImGui::GetIO().Fonts);
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

// The window system's side, opened in this order and closed in reverse: SDL, the window
// with its OpenGL context, the toolkit on top.
struct WindowShell {
  WindowShell() = default;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  SdlSession sdl;
  Window window;
  ImGuiSession imgui;
  float scale = 1.0f;  // the desktop's scale: points to window units
  int width = 0;       // the window's fixed width in window units
};

// Opens SDL and the window with its OpenGL context, or fails with the window system's
// description when no window can be shown; starts the font bake once the scale is known.
Status open_window_shell(WindowShell& shell, const std::string& title, RgbaImage& icon,
                         FontBake& fonts) {
  if (!display_named()) return fail(kNoDisplay);
  SDL_SetHint(SDL_HINT_APP_NAME, title.c_str());
  {
    const ScopedWaylandAppId app_id{std::string(app_identifier())};
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
      return fail(std::string("failed to open the window: ") + SDL_GetError());
    }
  }
  shell.sdl.started = true;
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver != "x11" && driver != "wayland") {
    return fail("failed to open the window: cannot connect to the display (" + named_displays() +
                ")");
  }

  request_window_gl_attributes();

  // Sizes are in points: window units are pixels on X11, where the desktop's scale is ours
  // to apply, and points on Wayland, where the compositor gives a larger drawable instead.
  shell.scale = desktop_scale(driver);
  // SDL's X11 windows draw at their own size, so the bake can run while the window and its
  // context are made; a Wayland window's drawable is known once it exists.
  const bool x11 = driver == "x11";
  if (x11) fonts.start(shell.scale, 1.0f);
  shell.width = static_cast<int>(std::lround(kWindowWidth * shell.scale));
  const int first_height = static_cast<int>(std::lround(480.0f * shell.scale));
  Window& w = shell.window;
  w.window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, shell.width,
                       first_height, SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
  if (w.window == nullptr) return fail(std::string("failed to open the window: ") + SDL_GetError());
  if (!x11) fonts.start(shell.scale, pixel_ratio(w.window));
  set_fixed_window_size(w.window, shell.width, first_height);
  set_standard_x11_title(w.window, title);
  if (SDL_Surface* surface =
          SDL_CreateRGBSurfaceWithFormatFrom(icon.pixels.data(), icon.width, icon.height, 32,
                                             icon.width * 4, SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(w.window, surface);
    SDL_FreeSurface(surface);
  }
  w.gl = SDL_GL_CreateContext(w.window);
  if (w.gl == nullptr) {
    return fail(std::string("failed to open the window: no usable OpenGL: ") + SDL_GetError());
  }
  SDL_GL_MakeCurrent(w.window, w.gl);
  SDL_GL_SetSwapInterval(1);
  return {};
}

// The toolkit on the open window, drawing with the baked atlas.
Status start_toolkit(WindowShell& shell, ImFontAtlas& fonts) {
  Window& w = shell.window;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(&fonts);
  shell.imgui.context = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the window keeps nothing on disk
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  shell.imgui.sdl = ImGui_ImplSDL2_InitForOpenGL(w.window, w.gl);
  shell.imgui.opengl = ImGui_ImplOpenGL3_Init("#version 130");
  if (!shell.imgui.sdl || !shell.imgui.opengl) {
    return fail("failed to open the window: no usable OpenGL: the renderer did not start");
  }
  return {};
}

// What the frames are drawn from and react to, set up once the shell is open and before the
// first frame: the baked glyph atlas, the application state, the theme (and its watch) and
// the keyboard navigation.
struct WindowContent {
  WindowContent(const WindowShell& shell, Theme theme, GlyphAtlas& atlas, CrashContext context,
                std::filesystem::path context_path);

  GlyphAtlas& atlas;
  ReporterApp app;
  UiPalette palette;
  // Started last: a change of the desktop's preference wakes the loop and is applied before
  // the next frame.
  std::optional<DesktopThemeWatch> theme_watch;
  KeyboardFocus keyboard;
};

WindowContent::WindowContent(const WindowShell& shell, Theme theme, GlyphAtlas& atlas,
                             CrashContext context, std::filesystem::path context_path)
    : atlas(atlas) {
  apply_theme_style(ImGui::GetStyle(), theme, shell.scale);
  app = make_reporter_app(std::move(context), std::move(context_path));
  palette = theme_palette(ImGui::GetStyle(), shell.scale);
  const Uint32 registered = SDL_RegisterEvents(1);
  const Uint32 theme_event =
      registered == static_cast<Uint32>(-1) ? static_cast<Uint32>(SDL_USEREVENT) : registered;
  theme_watch.emplace([theme_event] {
    SDL_Event event{};
    event.type = theme_event;
    SDL_PushEvent(&event);
  });
}

// The event loop: sleeps until input arrives or a requested repaint is due, then draws.
class WindowLoop {
 public:
  WindowLoop(WindowShell& shell, WindowContent& content, const WindowObserver& observer)
      : shell_(shell), content_(content), observer_(observer) {}

  // Runs until the window is closed by the user or by the screens.
  void run();

 private:
  // The next event: waits for one while no frame is due (until the repaint time, if any),
  // polls otherwise. False when none came.
  bool next_event(SDL_Event& event) const;
  void handle_event(const SDL_Event& event);
  // Draws one frame and shows it; false once the window is to close.
  bool draw_frame();

  WindowShell& shell_;
  WindowContent& content_;
  const WindowObserver& observer_;
  bool close_requested_ = false;
  int frames_due_ = 1;
  std::optional<SteadyClock::time_point> repaint_at_;
};

void WindowLoop::run() {
  for (;;) {
    if (content_.keyboard.wants_frame()) frames_due_ = std::max(frames_due_, 1);
    SDL_Event event;
    bool have_event = next_event(event);
    while (have_event) {
      handle_event(event);
      // A second frame lets hover and press states settle after input.
      frames_due_ = 2;
      have_event = SDL_PollEvent(&event) != 0;
    }
    if (repaint_at_ && SteadyClock::now() >= *repaint_at_) frames_due_ = std::max(frames_due_, 1);
    if (frames_due_ == 0) continue;
    --frames_due_;
    if (!draw_frame()) return;
  }
}

bool WindowLoop::next_event(SDL_Event& event) const {
  if (frames_due_ != 0) return SDL_PollEvent(&event) != 0;
  if (!repaint_at_) return SDL_WaitEvent(&event) != 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*repaint_at_ - SteadyClock::now());
  return wait.count() > 0 ? SDL_WaitEventTimeout(&event, static_cast<int>(wait.count())) != 0
                          : SDL_PollEvent(&event) != 0;
}

void WindowLoop::handle_event(const SDL_Event& event) {
  if (event.type == SDL_KEYDOWN) {
    if (const auto key = nav_key(event.key)) content_.keyboard.press(*key);
  }
  if (!taken_key(event)) ImGui_ImplSDL2_ProcessEvent(&event);
  if (event.type == SDL_QUIT ||
      (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
       event.window.windowID == SDL_GetWindowID(shell_.window.window))) {
    close_requested_ = true;
  }
}

bool WindowLoop::draw_frame() {
  SDL_Window* window = shell_.window.window;
  GlyphAtlas& atlas = content_.atlas;
  if (const auto changed = content_.theme_watch->take_change()) {
    apply_theme_style(ImGui::GetStyle(), *changed, shell_.scale);
    content_.palette = theme_palette(ImGui::GetStyle(), shell_.scale);
    atlas.set_gamma(theme_text_gamma(*changed));
  }
  // A Wayland window learns its output's scale once shown, and again when moved to
  // another output.
  atlas.set_scale(shell_.scale, pixel_ratio(window));
  if (atlas.stale()) upload_atlas(atlas);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  content_.keyboard.begin_frame(ImGui::GetIO());
  ImGui::NewFrame();
  UiRecord record;
  FrameIo frame;
  frame.close_requested = close_requested_;
  update_frame(content_.app, frame,
               FrameDrawing{&atlas.fonts(), content_.palette, &atlas, &record, &content_.keyboard});
  content_.keyboard.end_frame();
  ImGui::Render();

  const ImVec2 drawn_size = ImGui::GetIO().DisplaySize;
  repaint_at_.reset();
  if (frame.repaint_after) repaint_at_ = SteadyClock::now() + *frame.repaint_after;
  if (frame.set_height) {
    set_fixed_window_size(window, shell_.width, static_cast<int>(*frame.set_height));
  }
  const bool running = !frame.close && !close_requested_;
  if (atlas.stale() && running) {
    // The frame needed a character the atlas lacks: draw it again with a new atlas
    // instead of showing a placeholder glyph.
    frames_due_ = std::max(frames_due_, 1);
    return true;
  }

  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
  if (observer_.on_frame_shown) {
    observer_.on_frame_shown(
        ShownFrame{record, static_cast<int>(drawn_size.x), static_cast<int>(drawn_size.y)});
  }
  return running;
}

}  // namespace

Status run_report_window(CrashContext context, std::filesystem::path context_path) {
  // Whatever ends the window before it shows anything, the report stays on disk: say so
  // where the monitor's own lines go.
  const std::string report_path = context_path.string();
  StartCrashLog start_crash_log(report_path);
  const WindowObserver observer{[&](const ShownFrame&) { start_crash_log.disarm(); }};
  Status shown = run_report_window_observed(std::move(context), std::move(context_path), observer);
  if (!shown) {
    window_log("report window could not open: " + shown.error().joined() +
               "; the report stays in " + report_path);
  }
  return shown;
}

Status run_report_window_observed(CrashContext context, std::filesystem::path context_path,
                                  const WindowObserver& observer) {
  // The window title goes through the C library's multibyte conversion on X11.
  if (std::setlocale(LC_CTYPE, "") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  const std::string title = display_text("window_title");

  auto icon = decode_png(app_icon_png());
  if (!icon) fatal_stop("failed to load app icon: " + icon.error().message());

  // Before the shell: the toolkit's context, in the shell, ends before the atlas it draws with.
  FontBake fonts(context);
  WindowShell shell;
  if (Status opened = open_window_shell(shell, title, *icon, fonts); !opened) return opened;
  const Theme theme = fonts.finish();
  if (fall_back_to_drawable_locale(fonts.atlas())) {
    const std::string english_title = display_text("window_title");
    SDL_SetWindowTitle(shell.window.window, english_title.c_str());
    set_standard_x11_title(shell.window.window, english_title);
  }
  if (Status started = start_toolkit(shell, fonts.toolkit_atlas()); !started) return started;
  WindowContent content(shell, theme, fonts.atlas(), std::move(context), std::move(context_path));
  WindowLoop(shell, content, observer).run();
  return {};
}

}  // namespace vamu
