// The pieces every screen is made of: header, label-and-value lines, the technical details,
// the upload status text, byte sizes, and the button rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crash_context/crash_context.h"
#include "vamu-reporter/src/ui/reporter_app.h"
#include "vamu-reporter/src/ui/ui.h"
#include "vamu-reporter/src/ui/ui_action.h"

namespace vamu {

void screen_header(Ui& ui, std::string_view glyph, Rgb glyph_colour, std::string_view title,
                   std::string_view subtitle);
void labelled_value(Ui& ui, std::string_view label, bool monospace, std::string_view value);
void detail_row(Ui& ui, std::string_view key, std::string_view value);
void technical_details_section(Ui& ui, const CrashContext& context);

// The status of the report's upload, translated.
std::string status_text(const ReporterApp& app);
// "1.5 KB" and so on, translated.
std::string format_size(std::uint64_t bytes);

// Button rows, drawn into a right-to-left region: the first button stands rightmost. A
// pressed button stores its action in `action`.
void report_action_row(Ui::RightToLeft& row, const UploadPhase& phase, bool telemetry_off,
                       bool restart_issued, UiAction& action);
void restart_quit_row(Ui::RightToLeft& row, bool restart_issued, UiAction& action);
void safe_mode_button(Ui::RightToLeft& row, bool restart_issued, UiAction& action);

}  // namespace vamu
