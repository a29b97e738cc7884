// Screen building blocks.
#include "vamu-reporter/src/ui/building_blocks.h"

#include <cstdio>

#include "vamu-reporter/src/i18n/placeholders.h"
#include "vamu-reporter/src/i18n/translation_table.h"

namespace vamu {

using Phase = UploadPhase::Kind;

// Draws the shared parts of the screens through `Ui` and turns report state into translated text.
// Drawing and input happen in the same call: a button both appears and tells whether it was
// pressed, and the row functions pass a press on through `action`. No state is kept here, so
// phase, telemetry and restart flags come from the caller each time.
void screen_header(Ui& ui, std::string_view glyph, Rgb glyph_colour, std::string_view title,
                   std::string_view subtitle) {
  ui.header(glyph, glyph_colour, title, subtitle);
  ui.space(12.0f);
}

void labelled_value(Ui& ui, std::string_view label, bool monospace, std::string_view value) {
  // The gap is the style's normal item spacing plus 4 points, placed before the value.
  const float gap = ImGui::GetStyle().ItemSpacing.x + ui.points(4.0f);
  ui.row({{label, TextStyle::Strong},
          {value, monospace ? TextStyle::Monospace : TextStyle::Plain, std::nullopt, gap}});
}

void detail_row(Ui& ui, std::string_view key, std::string_view value) {
  ImGui::BeginGroup();
  ui.strong(key);
  // The key is also passed as the name of the scrolling line, so rows of one section need
  // different keys.
  ui.scrolling_line(std::string(key), value, TextStyle::DetailValue);
  ImGui::EndGroup();
}

namespace {

// Cuts the characters in `chars` from both ends and leaves inner ones alone. The result is a view
// into `text`, which must outlive it; text made only of such characters gives an empty view.
std::string_view trim(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

}  // namespace

void technical_details_section(Ui& ui, const CrashContext& context) {
  ui.collapsing(display_text("technical_details"), "technical_details", [&] {
    ui.space(4.0f);
    // Optional fields are tested for presence, not content: an empty message still gets its row,
    // an unset one gets none.
    if (context.message) detail_row(ui, display_text("message"), *context.message);
    if (context.location) detail_row(ui, display_text("location"), *context.location);
    if (context.failure_reason)
      detail_row(ui, display_text("failure_reason"), *context.failure_reason);
    // Only spaces and line feeds are cut here, so a tab around the version stays visible.
    detail_row(ui, display_text("app_version"), trim(context.app_version, " \n"));
    detail_row(ui, display_text("os"), "linux");
    detail_row(ui, display_text("timestamp"), context.timestamp);
    detail_row(ui, display_text("app_path"), context.app_path);
    if (context.dump_path) detail_row(ui, display_text("dump_path"), *context.dump_path);
    if (context.backtrace) {
      const std::string_view trimmed = trim(*context.backtrace, " \t\n\r\v\f");
      // A backtrace of nothing but white space draws neither label nor block.
      if (!trimmed.empty()) {
        ui.space(4.0f);
        ui.strong(display_text("backtrace"));
        ui.scrolling_block("technical_backtrace", trimmed, TextStyle::Backtrace, 220.0f);
      }
    }
  });
}

std::string status_text(const ReporterApp& app) {
  // This comes before the phase: a dump that exists while telemetry is off hides even a finished
  // upload. Telemetry off without a dump falls through to the phase.
  if (app.context.dump_path && !app.context.telemetry_enabled) {
    return display_text("status_telemetry_disabled");
  }
  if (!app.upload) return display_text("status_ready");
  switch (app_upload_phase(app).kind) {
    case Phase::Ready:
      return display_text("status_ready");
    case Phase::Connecting:
      return display_text("status_connecting");
    case Phase::Uploading:
      return display_text("status_uploading");
    case Phase::Sent:
      return display_text("status_sent");
    case Phase::Failed:
      return display_text("status_failed");
    case Phase::Cancelled:
      return display_text("status_cancelled");
  }
  return display_text("status_ready");
}

std::string format_size(std::uint64_t bytes) {
  struct Unit {
    std::uint64_t below;
    double divisor;
    const char* key;
  };
  // Each `below` is an exclusive upper limit in bytes, and the order must stay ascending because
  // the first fit wins. 1536 is below 1 << 20, so it is divided by 1024 and shown as 1.5 in KB.
  static constexpr Unit kUnits[] = {{1ull << 20, 1024.0, "bytes_kb"},
                                    {1ull << 30, 1048576.0, "bytes_mb"},
                                    {~0ull, 1073741824.0, "bytes_gb"}};
  if (bytes < 1024) {
    const std::string value = std::to_string(bytes);
    return substitute_placeholders(display_text("bytes_b"), {{"value", value}});
  }
  for (const auto& unit : kUnits) {
    // The second test lets the last unit take the largest 64-bit value too, which is not below
    // itself.
    if (bytes < unit.below || unit.below == ~0ull) {
      // printf rounds the exact binary value to nearest, ties to even.
      char value[64];
      // The unit is chosen before rounding, so 1048575 bytes give "1024.0" in KB, not 1.0 in MB.
      // 1280 bytes are exactly 1.25 KB and give "1.2".
      std::snprintf(value, sizeof value, "%.1f", static_cast<double>(bytes) / unit.divisor);
      return substitute_placeholders(display_text(unit.key), {{"value", value}});
    }
  }
  return {};
}

// Picks the buttons for the upload phase. `action` is written only on a press, so the caller must
// set it beforehand.
void report_action_row(Ui::RightToLeft& row, const UploadPhase& phase, bool telemetry_off,
                       bool restart_issued, UiAction& action) {
  switch (phase.kind) {
    case Phase::Ready:
      // With telemetry off the short circuit skips the call, so the send button is not drawn at
      // all; an issued restart only disables its button.
      if (!telemetry_off && row.button(display_text("btn_send_and_restart"), true)) {
        action = UiAction::SendAndRestart;
      }
      if (row.button(display_text("btn_restart"), !restart_issued)) action = UiAction::Restart;
      if (row.button(display_text("btn_quit"), true)) action = UiAction::Quit;
      break;
    case Phase::Connecting:
    case Phase::Uploading:
      // This button only shows the state: it is disabled and its result is ignored.
      row.button(display_text("btn_sending"), false);
      if (row.button(display_text("btn_cancel"), true)) action = UiAction::Cancel;
      break;
    case Phase::Sent:
      if (row.button(display_text("btn_restart_vamu"), !restart_issued)) action = UiAction::Restart;
      if (row.button(display_text("btn_quit"), true)) action = UiAction::Quit;
      break;
    case Phase::Failed:
    case Phase::Cancelled:
      if (!telemetry_off && row.button(display_text("btn_try_again"), true))
        action = UiAction::TryAgain;
      if (row.button(display_text("btn_restart_without_sending"), !restart_issued)) {
        action = UiAction::Restart;
      }
      if (row.button(display_text("btn_quit"), true)) action = UiAction::Quit;
      break;
  }
}

void restart_quit_row(Ui::RightToLeft& row, bool restart_issued, UiAction& action) {
  if (row.button(display_text("btn_restart"), !restart_issued)) action = UiAction::Restart;
  if (row.button(display_text("btn_quit"), true)) action = UiAction::Quit;
}

void safe_mode_button(Ui::RightToLeft& row, bool restart_issued, UiAction& action) {
  if (row.button(display_text("btn_restart_safe_mode"), !restart_issued))
    action = UiAction::RestartSafeMode;
}

}  // namespace vamu
