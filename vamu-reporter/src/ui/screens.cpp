// Collecting, crash and panic screens.
#include "vamu-reporter/src/ui/screens.h"

#include <chrono>
#include <cmath>

#include "vamu-reporter/src/i18n/placeholders.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/ui/building_blocks.h"

namespace vamu {

using Phase = UploadPhase::Kind;

namespace {

constexpr const char* kWarning = "\u26A0";
constexpr const char* kCheck = "\u2713";

// The two phases with an upload in flight. They choose the uploading header and hide the safe mode
// section.
bool running(Phase phase) { return phase == Phase::Connecting || phase == Phase::Uploading; }

// The handle's phase read anew, for the decisions that use a fresh read.
bool upload_running_or_sent(const ReporterApp& app) {
  // Tested first, so an app without an upload counts as neither running nor sent.
  if (!app.upload) return false;
  const Phase phase = app_upload_phase(app).kind;
  return running(phase) || phase == Phase::Sent;
}

UiAction collecting_screen(const ReporterApp& app, Ui& ui, const char* title_key) {
  screen_header(ui, kWarning, AMBER, display_text(title_key), display_text("collecting_subtitle"));
  ui.framed([&] {
    ui.spinner_row(display_text("collecting_status"));
    ui.space(4.0f);
    ui.label(display_text("collecting_hint"));
  });
  // The cast cuts to whole seconds: 119.9 s counts as 119 and makes no offer, 120 s does.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(app.clock() - app.collecting_started);
  const bool timeout = elapsed.count() >= kForceStopOfferSeconds;
  // The same two conditions gate the force-stop button in collecting_action_row, so hint and
  // button come and go together. Keep them in step.
  if (timeout && !app.force_stopped_at) {
    ui.space(4.0f);
    ui.coloured(display_text("collecting_timeout_hint"), AMBER);
  }
  ui.space(12.0f);
  UiAction action = UiAction::None;
  Ui::RightToLeft row(ui);
  collecting_action_row(row, timeout, app.force_stopped_at.has_value(), action);
  return action;
}

struct HeaderText {
  const char* glyph;
  Rgb colour;
  const char* title;
  const char* subtitle;
};

// One header for each case that report_screen tells apart, and the hint shown above the details
// before sending. Titles, subtitles and the hint are translation keys, while the glyph is drawn as
// it stands.
struct ReportTexts {
  HeaderText telemetry_off, uploading, sent, failed, ready;
  const char* review_hint;
};

// The initialisers are positional and must follow the member order: telemetry off, uploading,
// sent, failed, ready, then the review hint. Two swapped rows would still compile and show the
// wrong header.
const ReportTexts kCrashTexts = {{kWarning, AMBER, "crash_title", "crash_telemetry_off_subtitle"},
                                 {kWarning, AMBER, "crash_title", "crash_uploading_subtitle"},
                                 {kCheck, GREEN, "crash_sent_title", "crash_sent_subtitle"},
                                 {kWarning, AMBER, "crash_title", "crash_failed_subtitle"},
                                 {kWarning, AMBER, "crash_title", "crash_ready_subtitle"},
                                 "crash_review_hint"};

const ReportTexts kPanicTexts = {{kWarning, AMBER, "panic_title", "panic_telemetry_off_subtitle"},
                                 {kWarning, AMBER, "panic_title", "panic_uploading_subtitle"},
                                 {kCheck, GREEN, "panic_sent_title", "panic_sent_subtitle"},
                                 {kWarning, AMBER, "panic_title", "panic_failed_subtitle"},
                                 {kWarning, AMBER, "panic_title", "panic_ready_subtitle"},
                                 "panic_review_hint"};

// The report screen shared by crashes and panics; only crashes offer safe mode.
UiAction report_screen(const ReporterApp& app, Ui& ui, const ReportTexts& texts,
                       bool offer_safe_mode) {
  // Read once, so that the header, the hint, the button row and the safe mode choice below all go
  // by the same phase, even when the upload moves on while the frame is drawn.
  const UploadPhase phase = app_upload_phase(app);
  const bool telemetry = app.context.telemetry_enabled;
  const HeaderText* header = &texts.ready;
  // Telemetry off outranks the phase: an upload that failed still gets the telemetry-off header,
  // while its error text appears further down. Ready and Cancelled match no branch and keep the
  // ready header chosen above.
  if (!telemetry) {
    header = &texts.telemetry_off;
  } else if (running(phase.kind)) {
    header = &texts.uploading;
  } else if (phase.kind == Phase::Sent) {
    header = &texts.sent;
  } else if (phase.kind == Phase::Failed) {
    header = &texts.failed;
  }
  screen_header(ui, header->glyph, header->colour, display_text(header->title),
                display_text(header->subtitle));
  // After a cancel the user is back to deciding whether to send, so the hint returns along with
  // the ready header.
  if (telemetry && (phase.kind == Phase::Ready || phase.kind == Phase::Cancelled)) {
    ui.label(display_text(texts.review_hint));
    ui.space(6.0f);
  }
  technical_details_section(ui, app.context);
  ui.space(8.0f);
  ui.framed([&] { report_information_section(ui, app, phase); });
  ui.space(12.0f);
  // The inner block ends the row's lifetime before the safe mode section starts drawing.
  UiAction action = UiAction::None;
  {
    Ui::RightToLeft row(ui);
    report_action_row(row, phase, !telemetry, app.restart_issued, action);
  }
  // The section's None must not wipe out a press in the row above, so its result is taken over
  // only when it holds an action.
  if (offer_safe_mode && !running(phase.kind)) {
    const UiAction safe = safe_mode_section(app, ui);
    if (safe != UiAction::None) action = safe;
  }
  return action;
}

}  // namespace

UiAction choose_screen(const ReporterApp& app, Ui& ui) {
  ui.space(12.0f);
  const CrashState state = app.context.state;
  // Collecting leads to the collecting screen in each mode. After that the modes differ: a crash
  // goes by its state, a panic by whether a dump path is present, and a shutdown time-out uses the
  // crash screen even when the state is Failed.
  switch (app.context.mode) {
    case CrashMode::Crash:
      if (state == CrashState::Collecting) return collecting_screen(app, ui, "crash_title");
      if (state == CrashState::Ready) return crash_screen(app, ui);
      return crash_no_dump_screen(app, ui);
    case CrashMode::Panic:
      if (state == CrashState::Collecting) return collecting_screen(app, ui, "panic_title");
      return panic_screen(app, ui);
    case CrashMode::ShutdownTimeout:
      if (state == CrashState::Collecting) return collecting_screen(app, ui, "crash_title");
      return crash_screen(app, ui);
  }
  // Reached only with a mode value outside the three enumerators; nothing but the space above is
  // drawn then.
  return UiAction::None;
}

void collecting_action_row(Ui::RightToLeft& row, bool timeout, bool force_stopped,
                           UiAction& action) {
  // The order of the tests matters: row.button both draws the button and reports the press, so it
  // must be called only when the offer stands. Being added first, the button stands rightmost.
  if (timeout && !force_stopped && row.button(display_text("btn_force_stop"), true)) {
    action = UiAction::ForceStop;
  }
  if (row.button(display_text("btn_quit"), true)) action = UiAction::Quit;
}

UiAction crash_screen(const ReporterApp& app, Ui& ui) {
  return report_screen(app, ui, kCrashTexts, true);
}

// Takes nothing from app.upload: even with a sent upload in the state, the status stays the
// fallback one and no progress or event id is drawn.
UiAction crash_no_dump_screen(const ReporterApp& app, Ui& ui) {
  screen_header(ui, kWarning, AMBER, display_text("crash_title"),
                display_text("crash_failed_nodump_subtitle"));
  technical_details_section(ui, app.context);
  ui.space(8.0f);
  ui.framed([&] { fallback_information_section(ui, app.context); });
  ui.space(12.0f);
  UiAction action = UiAction::None;
  {
    Ui::RightToLeft row(ui);
    restart_quit_row(row, app.restart_issued, action);
  }
  const UiAction safe = safe_mode_section(app, ui);
  if (safe != UiAction::None) action = safe;
  return action;
}

UiAction panic_screen(const ReporterApp& app, Ui& ui) {
  // The dump path decides, not the state: a panic with a dump gets the full report screen even
  // when the state is Failed. Safe mode is offered on neither path.
  if (app.context.dump_path) return report_screen(app, ui, kPanicTexts, false);
  const bool failed = app.context.state == CrashState::Failed;
  screen_header(
      ui, kWarning, AMBER, display_text("panic_title"),
      display_text(failed ? "panic_fallback_failed_subtitle" : "panic_fallback_subtitle"));
  ui.label(display_text("panic_fallback_hint"));
  ui.space(8.0f);
  technical_details_section(ui, app.context);
  ui.space(8.0f);
  ui.framed([&] { panic_fallback_information_section(ui, app.context); });
  ui.space(12.0f);
  UiAction action = UiAction::None;
  Ui::RightToLeft row(ui);
  restart_quit_row(row, app.restart_issued, action);
  return action;
}

void fallback_information_section(Ui& ui, const CrashContext& context) {
  ui.strong(display_text("report_information"));
  ui.space(6.0f);
  fallback_status_row(ui);
  labelled_value(ui, display_text("machine_id"), true, context.machine_id);
}

void fallback_status_row(Ui& ui) {
  ui.row({{display_text("status"), TextStyle::Strong},
          {display_text("panic_fallback_status"), TextStyle::Plain, AMBER}});
}

void panic_fallback_information_section(Ui& ui, const CrashContext& context) {
  ui.strong(display_text("report_information"));
  ui.space(6.0f);
  panic_fallback_status_row(ui, context.event_id.has_value());
  // Without an id the row is left out; report_information_section shows a pending text in that
  // case instead.
  if (context.event_id) labelled_value(ui, display_text("event_id"), true, *context.event_id);
  labelled_value(ui, display_text("machine_id"), true, context.machine_id);
}

void panic_fallback_status_row(Ui& ui, bool event_id_present) {
  // The monitor's dump-less event for the panic was sent when the context holds its id.
  if (event_id_present) {
    ui.row({{display_text("status"), TextStyle::Strong},
            {display_text("panic_fallback_meta_sent_status"), TextStyle::Plain, GREEN}});
  } else {
    fallback_status_row(ui);
  }
}

// Draws the hint, the button and the last error, and hands the press back for the caller to merge
// with its own row's action. The error stays under the button for as long as safe_mode_error is
// set.
UiAction safe_mode_section(const ReporterApp& app, Ui& ui) {
  ui.space(10.0f);
  ui.separator();
  ui.space(8.0f);
  ui.small_grey(display_text("safe_mode_hint"));
  ui.space(6.0f);
  UiAction action = UiAction::None;
  {
    Ui::RightToLeft row(ui);
    safe_mode_button(row, app.restart_issued, action);
  }
  if (app.safe_mode_error) {
    ui.space(4.0f);
    ui.coloured(substitute_placeholders(display_text("safe_mode_failed"),
                                        {{"error", *app.safe_mode_error}}),
                RED);
  }
  return action;
}

void report_information_section(Ui& ui, const ReporterApp& app, const UploadPhase& phase) {
  ui.strong(display_text("report_information"));
  ui.space(6.0f);
  status_row(ui, app);
  // The progress line is shown by a fresh read of the phase, but its fraction is worked out from
  // the caller's `phase`.
  if (upload_running_or_sent(app)) upload_progress_line(app, ui, phase);
  // The upload's own id comes first, then the one stored in the context, and the pending text when
  // there is neither.
  const std::string event_id = app.upload             ? app.upload->event_id
                               : app.context.event_id ? *app.context.event_id
                                                      : display_text("crash_event_id_pending");
  labelled_value(ui, display_text("event_id"), true, event_id);
  labelled_value(ui, display_text("machine_id"), true, app.context.machine_id);
  // Depends on the phase alone, so the error is shown with telemetry off too.
  if (phase.kind == Phase::Failed) {
    ui.space(4.0f);
    ui.coloured(phase.error, RED);
  }
  // The lists of what a report holds matter while sending is still to be decided: with no upload,
  // or after a failure or a cancel.
  if (!upload_running_or_sent(app)) {
    ui.space(6.0f);
    ui.label(display_text("included_data"));
    ui.label(display_text("not_included_data"));
  }
}

void status_row(Ui& ui, const ReporterApp& app) {
  // Grey stands for no upload, connecting, uploading and cancelled. The colour follows the phase
  // and the text comes from status_text, so with telemetry off a failed upload shows the
  // telemetry-disabled text in red.
  Rgb colour = GREY;
  if (app.upload) {
    const Phase phase = app_upload_phase(app).kind;
    if (phase == Phase::Sent) colour = GREEN;
    if (phase == Phase::Failed) colour = RED;
  }
  ui.row(
      {{display_text("status"), TextStyle::Strong}, {status_text(app), TextStyle::Plain, colour}});
}

float upload_fraction(const ReporterApp& app, const UploadPhase& phase) {
  // Connecting and Sent ignore the counters: 5 of 10 bytes while connecting gives 0, and a sent
  // upload gives 1 even when both counters are 0.
  if (phase.kind == Phase::Connecting) return 0.0f;
  if (phase.kind == Phase::Sent) return 1.0f;
  if (!app.upload) return 0.0f;
  const auto total = static_cast<float>(app.upload->bytes_total->load());
  // A total still at zero would make the division below yield NaN or infinity.
  if (total == 0.0f) return 0.0f;
  const float fraction = static_cast<float>(app.upload->bytes_sent->load()) / total;
  // More bytes sent than the total must not overrun the bar: 3000 of 2048 is about 1.46 and
  // becomes 1.
  return fraction > 1.0f ? 1.0f : fraction;
}

std::string percent_text(float fraction) {
  // The product stays a float like the fraction: 9/200 gives 4.5 and so 4%, where a double
  // product would see 4.50000018 and show 5%. nearbyint rounds halves to even.
  const float percent = std::nearbyint(fraction * 100.0f);
  return std::to_string(static_cast<long long>(percent)) + "%";
}

void upload_progress_line(const ReporterApp& app, Ui& ui, const UploadPhase& phase) {
  const float fraction = upload_fraction(app, phase);
  ui.progress_bar(fraction, percent_text(fraction));
  // While connecting, the bar stands at 0% without byte counts. The counts are not capped as the
  // fraction is, so 3000 of 2048 reads "2.9 KB / 2.0 KB" beside a bar at 100%.
  if (phase.kind != Phase::Connecting) {
    const std::uint64_t sent = app.upload ? app.upload->bytes_sent->load() : 0;
    const std::uint64_t total = app.upload ? app.upload->bytes_total->load() : 0;
    ui.label(format_size(sent) + " / " + format_size(total));
  }
}

}  // namespace vamu
