// Test and measurement driver: runs the real report window for a crash-context file and
// prints what it shows, so window tests can find and click buttons and benchmarks can time
// the start. Output lines:
//   first-frame-ms <milliseconds from process start to the first shown frame>
//   frame <width> <height>                       (size drawn at, when it changes)
//   button <x> <y> <width> <height> <caption>    (window coordinates, when the buttons change)
//   heading-height <height>                      (the screen title's line, when it changes)
//   fallback-glyph <caption>                     (a button caption with a character its
//                                                 font lacks, once per caption)
//   focus <caption>                              (the control with the keyboard focus, when
//                                                 it changes; empty caption for none)
//   shown <text>                                 (a technical detail's value as drawn, once
//                                                 per value; line breaks written as "\n")
//   area <x> <y> <width> <height> <text>         (window coordinates of each report text: the
//                                                 technical details' areas and monospace
//                                                 values, all of them when any changes)
//   peak-rss-kb <kilobytes>                      (at exit)
#include <dlfcn.h>
#include <imgui.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "base/proc_stat.h"
#include "crash_context/crash_files.h"
#include "vamu-reporter/src/i18n/ui_locale.h"
#include "vamu-reporter/src/ui/glyph_atlas.h"
#include "vamu-reporter/src/ui/process_actions.h"
#include "vamu-reporter/src/ui/window_loop.h"

namespace {

// The peak resident memory in kilobytes ("0" when unknown), from its "N kB" status field.
std::string peak_rss_kb() {
  const auto peak = vamu::read_proc_status_field(::getpid(), "VmHWM");
  return peak ? peak->substr(0, peak->find(' ')) : "0";
}

// Keeps every library loaded now (the GL driver among them) loaded until exit, so that a
// leak report of the sanitizer build still names the library a leaked block came from and a
// suppression for that library can match it.
void pin_loaded_libraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          // Taking a reference with RTLD_NODELETE pins the library; the handle is not needed.
          (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

// Whether the buttons' font has every character of `text` (the first font of the atlas is
// the body text the buttons use).
bool drawn_without_fallback(const std::string& text) {
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (atlas.Fonts.empty()) return false;
  const ImFont* font = atlas.Fonts[0];
  return vamu::each_drawn_char(text, [font](unsigned int c) {
    return font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  });
}

// "<x> <y> <width> <height>" of an element, in window coordinates.
std::string rectangle(const vamu::UiElement& e) {
  return std::to_string(static_cast<int>(e.min.x)) + " " +
         std::to_string(static_cast<int>(e.min.y)) + " " +
         std::to_string(static_cast<int>(e.max.x - e.min.x)) + " " +
         std::to_string(static_cast<int>(e.max.y - e.min.y));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONTEXT_FILE\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vamu::choose_ui_locale();
  auto context = vamu::read_crash_context(argv[1]);
  if (!context) {
    std::fputs(vamu::format_error_report(context.error()).c_str(), stderr);
    return 1;
  }
  const auto started = vamu::process_start_time(static_cast<std::uint32_t>(::getpid()));
  bool first = true;
  std::string last_buttons;
  std::string last_areas;
  std::string last_focus;
  int last_heading = 0;
  std::set<std::string> checked_captions;
  std::set<std::string> shown_values;
  int last_width = 0, last_height = 0;
  vamu::WindowObserver observer;
  observer.on_frame_shown = [&](const vamu::ShownFrame& frame) {
    if (first) pin_loaded_libraries();
    if (first && started) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now() - *started);
      std::printf("first-frame-ms %lld\n", static_cast<long long>(ms.count()));
    }
    first = false;
    if (frame.width != last_width || frame.height != last_height) {
      last_width = frame.width;
      last_height = frame.height;
      std::printf("frame %d %d\n", last_width, last_height);
    }
    std::string buttons;
    std::string areas;
    std::string focus;
    int heading = 0;
    for (const auto& e : frame.record.elements) {
      if (e.focused) focus = e.text;
      if (e.kind == vamu::UiElement::Kind::Button && checked_captions.insert(e.text).second &&
          !drawn_without_fallback(e.text)) {
        std::printf("fallback-glyph %s\n", e.text.c_str());
      }
      if (e.kind == vamu::UiElement::Kind::ScrollArea && shown_values.insert(e.text).second) {
        std::string line;
        for (char c : e.text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::printf("shown %s\n", line.c_str());
      }
      if (e.kind == vamu::UiElement::Kind::ScrollArea ||
          (e.kind == vamu::UiElement::Kind::Text && e.style == vamu::TextStyle::Monospace)) {
        std::string line;
        for (char c : e.text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        areas += "area " + rectangle(e) + " " + line + "\n";
      }
      if (e.style == vamu::TextStyle::Heading && heading == 0) {
        heading = static_cast<int>(e.max.y - e.min.y);
      }
      if (e.kind != vamu::UiElement::Kind::Button) continue;
      buttons += "button " + rectangle(e) + " " + e.text + "\n";
    }
    if (buttons != last_buttons) {
      std::fputs(buttons.c_str(), stdout);
      last_buttons = buttons;
    }
    if (areas != last_areas) {
      std::fputs(areas.c_str(), stdout);
      last_areas = areas;
    }
    if (heading != last_heading) {
      std::printf("heading-height %d\n", heading);
      last_heading = heading;
    }
    if (focus != last_focus) {
      std::printf("focus %s\n", focus.c_str());
      last_focus = focus;
    }
  };
  const auto result = vamu::run_report_window_observed(std::move(*context), argv[1], observer);
  std::printf("peak-rss-kb %s\n", peak_rss_kb().c_str());
  if (!result) {
    std::fputs(vamu::format_error_report(result.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
