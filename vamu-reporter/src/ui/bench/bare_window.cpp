// Benchmark baseline: the bare SDL2 + Dear ImGui + OpenGL 3 window the report window is
// measured beside. Same window shell settings, the system font files of the locale (each
// once, at the body size, for the same texts), one frame of those texts and a few buttons, no
// screens, no theme, no scaling, no colour glyphs. Prints the same figures as the window
// driver: first-frame-ms at the first shown frame and peak-rss-kb at exit; it stays open,
// idle, until it is asked to close (SIGTERM).
#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/proc_stat.h"
#include "crash_context/crash_files.h"
#include "system_fonts/locale_fonts.h"
#include "vamu-reporter/src/i18n/system_locale.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/i18n/ui_locale.h"
#include "vamu-reporter/src/ui/gl_attributes.h"
#include "vamu-reporter/src/ui/process_actions.h"

namespace {

// The peak resident memory in kilobytes ("0" when unknown), from its "N kB" status field.
std::string peak_rss_kb() {
  const auto peak = vamu::read_proc_status_field(::getpid(), "VmHWM");
  return peak ? peak->substr(0, peak->find(' ')) : "0";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (std::setlocale(LC_CTYPE, "") == nullptr) std::setlocale(LC_CTYPE, "C.UTF-8");
  vamu::choose_ui_locale();
  const auto started = vamu::process_start_time(static_cast<std::uint32_t>(::getpid()));
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return 1;
  vamu::request_window_gl_attributes();
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 600,
                                        480, SDL_WINDOW_OPENGL);
  if (window == nullptr) return 1;
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 130");

  // The locale's font files, merged in order at the body size, for the locale's texts.
  std::vector<std::string> texts;
  for (const auto& key : vamu::translation_keys("en-US")) texts.push_back(vamu::display_text(key));
  ImFontGlyphRangesBuilder ranges_builder;
  ranges_builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
  for (const auto& text : texts) ranges_builder.AddText(text.c_str());
  ImVector<ImWchar> ranges;
  ranges_builder.BuildRanges(&ranges);
  // Each font file of the locale once, read and owned by the toolkit, as a plain program
  // would add it.
  std::set<std::filesystem::path> added;
  bool merge = false;
  for (const auto& candidate :
       vamu::detect_locale_fonts(vamu::system_locale().value_or(""), vamu::FontStyle::Sans)
           .candidates) {
    const auto* file = std::get_if<vamu::FontSourcePath>(&candidate.source);
    if (file == nullptr || !added.insert(file->path).second) continue;
    ImFontConfig cfg;
    cfg.MergeMode = merge;
    cfg.FontNo = candidate.face_index;
    if (io.Fonts->AddFontFromFileTTF(file->path.c_str(), 16.0f, &cfg, ranges.Data) != nullptr) {
      merge = true;
    }
  }
  if (!merge) io.Fonts->AddFontDefault();

  bool running = true, first = true;
  int frames_due = 1;
  while (running) {
    SDL_Event event;
    bool have = frames_due > 0 ? SDL_PollEvent(&event) != 0 : SDL_WaitEvent(&event) != 0;
    while (have) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      if (event.type == SDL_QUIT) running = false;
      frames_due = 2;
      have = SDL_PollEvent(&event) != 0;
    }
    if (frames_due == 0) continue;
    --frames_due;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
    for (std::size_t i = 0; i < texts.size() && i < 12; ++i)
      ImGui::TextUnformatted(texts[i].c_str());
    ImGui::Button(vamu::display_text("btn_send_and_restart").c_str());
    ImGui::SameLine();
    ImGui::Button(vamu::display_text("btn_quit").c_str());
    ImGui::End();
    ImGui::Render();
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.05f, 0.05f, 0.05f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    if (first && started) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now() - *started);
      std::printf("first-frame-ms %lld\n", static_cast<long long>(ms.count()));
    }
    first = false;
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  std::printf("peak-rss-kb %s\n", peak_rss_kb().c_str());
  return 0;
}
