// The one panel that covers the window: margins, fill, a vertical scroll area, and inside it
// the screen chosen for the report.
#pragma once

#include "vamu-reporter/src/ui/glyph_atlas.h"
#include "vamu-reporter/src/ui/reporter_app.h"
#include "vamu-reporter/src/ui/ui.h"
#include "vamu-reporter/src/ui/ui_action.h"

namespace vamu {

// What the screens draw with.
struct FrameDrawing {
  const UiFonts* fonts = nullptr;
  UiPalette palette;
  GlyphAtlas* atlas = nullptr;        // may be null
  UiRecord* record = nullptr;         // may be null
  KeyboardFocus* keyboard = nullptr;  // may be null
};

// Draws the panel and the screen (between NewFrame and Render); returns the screen's action
// and sets `panel_height` to the height the panel covers.
UiAction draw_central_panel(const ReporterApp& app, const FrameDrawing& drawing,
                            float& panel_height);

}  // namespace vamu
