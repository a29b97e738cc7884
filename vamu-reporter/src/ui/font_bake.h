// The window's fonts, found and baked on a thread of their own while the window system starts:
// the two take about as long as each other, and the bake needs nothing of the window but the
// desktop's scale. Finding the fonts gets a bounded time: a font folder can hold what blocks
// the system's font scan for good (a FIFO named like a font), and the window must still draw.
#pragma once

#include <imgui.h>

#include <chrono>
#include <future>
#include <memory>

#include "crash_context/crash_context.h"
#include "vamu-reporter/src/ui/desktop_theme.h"
#include "vamu-reporter/src/ui/glyph_atlas.h"

namespace vamu {

// How long the window waits for the system's fonts once it is otherwise ready to draw.
inline constexpr std::chrono::seconds kFontDiscoveryTime{5};

// The line the window logs when it stops waiting for the system's fonts.
inline constexpr const char* kFontDiscoveryTimedOut =
    "the system's fonts were not found within 5 s; the window draws with its built-in font";

// The toolkit's atlas is made here, not by the toolkit's context, so that it can be baked
// before that context exists; it outlives the context. Nothing else uses the toolkit until
// finish(): its allocations count into the current context's figures.
class FontBake {
 public:
  // Notes the texts the window can show and starts finding the fonts.
  explicit FontBake(const CrashContext& context);
  // Never waits for a font search that has not ended: that search is left to itself and
  // touches nothing of the bake when it ends.
  ~FontBake();
  FontBake(const FontBake&) = delete;
  FontBake& operator=(const FontBake&) = delete;

  // Lets the bake start at `layout` window units per point and `pixels` framebuffer pixels
  // per window unit. Until then (or when it never comes) the thread only finds the fonts.
  void start(float layout, float pixels);
  // Waits for the bake; the desktop's light or dark preference, which the bake asked for its
  // text gamma. When the fonts are not found within kFontDiscoveryTime it logs
  // kFontDiscoveryTimedOut and bakes the toolkit's built-in font here instead. Call once,
  // after start().
  Theme finish();

  ImFontAtlas& toolkit_atlas() { return toolkit_atlas_; }
  GlyphAtlas& atlas() { return atlas_; }

 private:
  struct Scale {
    float layout = 1.0f;
    float pixels = 1.0f;
  };
  struct Search;
  // Finds the fonts, and bakes them unless the bake has stopped waiting by then. Runs on the
  // bake's thread (or in finish() when no thread could be made).
  void find_and_bake(const std::shared_ptr<Search>& search);

  ImFontAtlas toolkit_atlas_;
  GlyphAtlas atlas_;
  // Shared with the thread, which can outlive the bake when the search never ends.
  std::shared_ptr<Search> search_;
  std::future<Theme> baked_;
  std::promise<Scale> scale_;
  Scale known_scale_;
  bool threaded_ = false;  // else finish() does the thread's work
};

}  // namespace vamu
