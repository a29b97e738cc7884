// The report window's screens. Each draws the whole screen from the window state every frame
// and returns the action of the button pressed in that frame (None when none).
#pragma once

#include "vamu-reporter/src/ui/reporter_app.h"
#include "vamu-reporter/src/ui/ui.h"
#include "vamu-reporter/src/ui/ui_action.h"

namespace vamu {

// The screen for the report's mode and state.
UiAction choose_screen(const ReporterApp& app, Ui& ui);

// The collecting screen's buttons: force stop after the time-out (until used), then quit.
void collecting_action_row(Ui::RightToLeft& row, bool timeout, bool force_stopped,
                           UiAction& action);

UiAction crash_screen(const ReporterApp& app, Ui& ui);
UiAction crash_no_dump_screen(const ReporterApp& app, Ui& ui);
UiAction panic_screen(const ReporterApp& app, Ui& ui);
UiAction safe_mode_section(const ReporterApp& app, Ui& ui);

void report_information_section(Ui& ui, const ReporterApp& app, const UploadPhase& phase);
void status_row(Ui& ui, const ReporterApp& app);
void upload_progress_line(const ReporterApp& app, Ui& ui, const UploadPhase& phase);

// Report Information without a dump: the status, then the event id of the monitor's dump-less
// event when it was sent (panics only), then the machine id.
void fallback_information_section(Ui& ui, const CrashContext& context);
void fallback_status_row(Ui& ui);
void panic_fallback_information_section(Ui& ui, const CrashContext& context);
void panic_fallback_status_row(Ui& ui, bool event_id_present);

// The progress bar's fraction of an upload in `phase`.
float upload_fraction(const ReporterApp& app, const UploadPhase& phase);
// "37%": the fraction in whole percent, halves to even.
std::string percent_text(float fraction);

// Seconds the force-stop offer waits for.
inline constexpr int kForceStopOfferSeconds = 120;

}  // namespace vamu
