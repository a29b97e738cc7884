/*
 * Draws the report window's screens without a real window and checks what appears and which action
 * each button yields. Each row of screen_cases pairs a Setup with an Expect: make_app turns the
 * Setup into a ReporterApp, and the one test body draws it, compares the recorded frame with the
 * Expect and then clicks the buttons in turn. Time stands still during a test, because the app's
 * clock returns a local Instant; a row sets the time spent collecting by moving the start back. A
 * new case therefore needs a new row and no new test code.
 */
#include "vamu-reporter/src/ui/screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/ui/building_blocks.h"
#include "vamu-reporter/src/ui/testing/headless_ui.h"

// Table rows name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vamu {
namespace {

using namespace std::chrono_literals;
using Kind = UiElement::Kind;

// Besides filling the context, this path is looked for as drawn text in the crash_ready row.
constexpr const char* kDump = "/tmp/crashes/20240501-100000.dmp";

// Everything a screen reads, as one row of the table.
struct Setup {
  // The defaults describe a crash with a dump, telemetry on and no upload yet, so a row given as
  // {} is the plain ready screen.
  CrashMode mode = CrashMode::Crash;
  CrashState state = CrashState::Ready;
  bool dump = true;
  bool telemetry = true;
  std::optional<UploadPhase> phase;  // none: no upload handle
  // These reach the app through the upload handle, so they have no effect in a row that sets no
  // phase.
  std::uint64_t sent = 0, total = 0;
  std::optional<std::string> context_event_id;
  bool restart_issued = false;
  std::optional<std::string> safe_mode_error;
  // How long collecting has lasted when the frame is drawn.
  std::chrono::milliseconds elapsed{0};
  bool force_stopped = false;
};

struct Button {
  const char* key;
  bool enabled;
  UiAction action;  // what a click yields (None for a disabled button)
};

// The header, the button list and the progress bar are checked in full for each row. The lists of
// present, absent, coloured and ordered texts are samples, and an empty list checks nothing.
struct Expect {
  const char* glyph;
  Rgb glyph_colour;
  const char* title;
  const char* subtitle;
  std::vector<Button> buttons;          // in the order added: the first stands rightmost
  std::vector<std::string> present;     // keys (or literal texts) drawn
  std::vector<std::string> absent;      // keys (or literal texts) not drawn
  std::optional<Rgb> status_colour;     // colour of the status text, when a status row shows
  std::optional<std::string> progress;  // progress overlay text; none: no bar
  std::vector<std::pair<std::string, Rgb>> coloured = {};  // keys (or texts) and their colour
  std::vector<std::string> in_order = {};  // keys (or texts) drawn in this order, top to bottom
};

struct ScreenCase {
  std::string name;
  Setup setup;
  Expect expect;
};

// Lets a row mix translation keys with literal texts such as "37 B / 100 B"; this relies on
// display_text giving back a text that is not a key unchanged.
std::string text_of(const std::string& key_or_text) {
  const std::string t = display_text(key_or_text);
  return t;
}

// The app's clock keeps a reference to `now`, so the caller's variable must outlive the returned
// app.
ReporterApp make_app(const Setup& s, Instant& now) {
  CrashContext context;
  context.mode = s.mode;
  context.state = s.state;
  context.machine_id = "machine-0123456789abcdef";
  context.app_path = "/opt/vamu/vamu";
  context.app_version = "1.2.3";
  context.timestamp = "2024-05-01T10:00:00Z";
  context.telemetry_enabled = s.telemetry;
  context.event_id = s.context_event_id;
  if (s.dump) context.dump_path = kDump;
  ReporterApp app = make_reporter_app(context, "/tmp/none.json", [&now] { return now; });
  // Replaces the start that make_reporter_app took from the clock. With `now` fixed, the screen
  // computes exactly s.elapsed: 119900 ms stays just below the 120 s limit however long the test
  // takes.
  app.collecting_started = now - s.elapsed;
  // The screens ask only whether this instant is set, so one second ago serves as well as another.
  if (s.force_stopped) app.force_stopped_at = now - 1s;
  if (s.phase) {
    // The handle is put together by hand with the row's phase and counters. Its event id differs
    // from the context's, so a row can tell which of the two was drawn.
    app.upload =
        UploadHandle{std::nullopt, "upload-event-id", std::make_shared<SharedPhase>(*s.phase),
                     std::make_shared<std::atomic<std::uint64_t>>(s.sent),
                     std::make_shared<std::atomic<std::uint64_t>>(s.total)};
  }
  app.restart_issued = s.restart_issued;
  app.safe_mode_error = s.safe_mode_error;
  return app;
}

// gtest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ScreenTableTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTableTest, DrawsAndClicks) {
  const auto& c = GetParam();
  // Declared before the app, whose clock refers to it, so it is destroyed after it.
  Instant now = std::chrono::steady_clock::now();
  ReporterApp app = make_app(c.setup, now);
  HeadlessUi ui(800.0f);
  ui.screen(app);  // the first frame bakes the atlas and settles the layout
  const UiRecord record = ui.screen(app);
  // No button has been clicked so far, so drawing alone must yield no action.
  EXPECT_EQ(ui.last_action(), UiAction::None);

  // Header: glyph, its colour, title and subtitle.
  const auto glyphs = std::find_if(record.elements.begin(), record.elements.end(),
                                   [](const UiElement& e) { return e.style == TextStyle::Glyph; });
  // Stops the test here, since the lines below dereference the iterator.
  ASSERT_NE(glyphs, record.elements.end());
  EXPECT_EQ(glyphs->text, c.expect.glyph);
  EXPECT_EQ(glyphs->colour, c.expect.glyph_colour);
  // Title and subtitle are expected as the two elements right after the glyph; this check keeps
  // both reads inside the record.
  ASSERT_LT(glyphs + 2, record.elements.end());
  EXPECT_EQ((glyphs + 1)->style, TextStyle::Heading);
  EXPECT_EQ((glyphs + 1)->text, display_text(c.expect.title));
  EXPECT_EQ((glyphs + 2)->text, display_text(c.expect.subtitle));

  const auto texts = drawn_texts(record);
  auto drawn = [&](const std::string& key) {
    return std::find(texts.begin(), texts.end(), text_of(key)) != texts.end();
  };
  for (const auto& key : c.expect.present) EXPECT_TRUE(drawn(key)) << "missing " << key;
  for (const auto& key : c.expect.absent) EXPECT_FALSE(drawn(key)) << "unexpected " << key;

  // Rows without a status colour, such as the collecting and dump-less screens, skip this check.
  // That differs from `progress`, where an empty value demands that no bar is drawn.
  if (c.expect.status_colour) {
    const auto status = find_element(record, Kind::Text, status_text(app));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->colour, c.expect.status_colour);
  }
  for (const auto& [key, colour] : c.expect.coloured) {
    const auto element = find_element(record, Kind::Text, text_of(key));
    ASSERT_TRUE(element) << "missing " << key;
    EXPECT_EQ(element->colour, colour) << key;
  }
  // Each search starts just past the previous match. Other elements may stand between two keys,
  // but a key that appears only before the previous one fails the row.
  std::size_t next = 0;
  for (const auto& key : c.expect.in_order) {
    const auto at = std::find_if(record.elements.begin() + static_cast<std::ptrdiff_t>(next),
                                 record.elements.end(),
                                 [&](const UiElement& e) { return e.text == text_of(key); });
    ASSERT_NE(at, record.elements.end()) << key << " missing or out of order";
    next = static_cast<std::size_t>(at - record.elements.begin()) + 1;
  }
  // Every screen starts 12 below the top of the scroll area, itself 8 below the window's top.
  float top = FLT_MAX;
  // The topmost edge of all elements, to be compared with 8 + 12 = 20. The 12 is the space
  // choose_screen adds before it picks a screen.
  for (const auto& e : record.elements) top = std::min(top, e.min.y);
  EXPECT_FLOAT_EQ(top, 8.0f + 12.0f);

  const auto bars = elements_of(record, Kind::ProgressBar);
  if (c.expect.progress) {
    // Must stop the test on a mismatch, as bars[0] is read next.
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].text, *c.expect.progress);
  } else {
    EXPECT_TRUE(bars.empty());
  }

  // Buttons: captions, enabled flags, right-to-left placement within a row.
  const auto buttons = elements_of(record, Kind::Button);
  // Also guards the loops below, which index the expected buttons by the position of the drawn
  // ones.
  ASSERT_EQ(buttons.size(), c.expect.buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].text, display_text(c.expect.buttons[i].key)) << i;
    EXPECT_EQ(buttons[i].enabled, c.expect.buttons[i].enabled) << buttons[i].text;
    // Only neighbours at the same height are compared: the safe mode button follows the others in
    // the list but stands in a row of its own further down.
    if (i > 0 && buttons[i].min.y == buttons[i - 1].min.y) {
      EXPECT_LT(buttons[i].max.x, buttons[i - 1].min.x) << buttons[i].text << " not left";
    }
  }
  // Every button is clicked, disabled ones too. A click is expected to give three results, of
  // which only the last may carry the action; for a disabled button that one is None as well. The
  // screens take the app as const, so one click does not change the state for the next.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const auto actions = ui.click_screen(buttons[i], app);
    EXPECT_EQ(actions,
              (std::vector<UiAction>{UiAction::None, UiAction::None, c.expect.buttons[i].action}))
        << "clicking " << buttons[i].text;
  }
}

const UploadPhase kConnecting = UploadPhase::connecting();
const UploadPhase kUploading = UploadPhase::uploading();
const UploadPhase kSent = UploadPhase::sent();
// The message is expected back as drawn text, in red, in the rows for failed uploads.
const UploadPhase kFailed = UploadPhase::failed("connection refused");
const UploadPhase kCancelled = UploadPhase::cancelled();

// The expected buttons shared by the rows. Restart is reached under three captions, depending on
// whether a report was sent, failed or was cancelled, or not yet tried; the constants with Off in
// their name are the forms a restart already issued leaves behind.
const Button kSendB{"btn_send_and_restart", true, UiAction::SendAndRestart};
const Button kRestartB{"btn_restart", true, UiAction::Restart};
const Button kRestartOffB{"btn_restart", false, UiAction::None};
const Button kQuitB{"btn_quit", true, UiAction::Quit};
const Button kSafeB{"btn_restart_safe_mode", true, UiAction::RestartSafeMode};
const Button kSafeOffB{"btn_restart_safe_mode", false, UiAction::None};
const Button kSendingB{"btn_sending", false, UiAction::None};
const Button kCancelB{"btn_cancel", true, UiAction::Cancel};
const Button kRestartVamuB{"btn_restart_vamu", true, UiAction::Restart};
const Button kTryAgainB{"btn_try_again", true, UiAction::TryAgain};
const Button kWithoutSendingB{"btn_restart_without_sending", true, UiAction::Restart};
const Button kForceStopB{"btn_force_stop", true, UiAction::ForceStop};

const char* kWarn = "\u26A0";
const char* kCheck = "\u2713";

std::vector<ScreenCase> screen_cases() {
  std::vector<ScreenCase> cases;
  auto add = [&](std::string name, Setup s, Expect e) {
    cases.push_back({std::move(name), std::move(s), std::move(e)});
  };
  // Base of the collecting rows, which copy it and change single fields.
  const Setup collecting{.state = CrashState::Collecting, .dump = false};
  add("collecting_waiting", collecting,
      {kWarn,
       AMBER,
       "crash_title",
       "collecting_subtitle",
       {kQuitB},
       {"collecting_status", "collecting_hint"},
       {"collecting_timeout_hint"}});
  // The last tenth of a second before the limit: cut to 119 whole seconds, it must bring neither
  // the hint nor the button.
  Setup almost = collecting;
  almost.elapsed = 119900ms;
  add("collecting_at_119_9_s", almost,
      {kWarn,
       AMBER,
       "crash_title",
       "collecting_subtitle",
       {kQuitB},
       {},
       {"collecting_timeout_hint"}});
  // Exactly at the limit, which already counts as overdue because the comparison is >=.
  Setup overdue = collecting;
  overdue.elapsed = 120s;
  add("collecting_overdue", overdue,
      {kWarn,
       AMBER,
       "crash_title",
       "collecting_subtitle",
       {kForceStopB, kQuitB},
       {"collecting_timeout_hint"},
       {}});
  // Completes the row just added, so these lines must directly follow their add call.
  cases.back().expect.coloured = {{"collecting_timeout_hint", AMBER}};
  cases.back().expect.in_order = {"collecting_status", "collecting_hint",
                                  "collecting_timeout_hint"};
  // Well past the limit but with force stop already used: both the offer and its hint must be
  // gone, leaving quit alone.
  Setup stopped = overdue;
  stopped.elapsed = 200s;
  stopped.force_stopped = true;
  add("collecting_force_stopped", stopped,
      {kWarn,
       AMBER,
       "crash_title",
       "collecting_subtitle",
       {kQuitB},
       {"collecting_status"},
       {"collecting_timeout_hint"}});
  Setup panic_collecting = collecting;
  panic_collecting.mode = CrashMode::Panic;
  add("panic_collecting", panic_collecting,
      {kWarn, AMBER, "panic_title", "collecting_subtitle", {kQuitB}, {}, {}});
  // A shutdown time-out has no title of its own and shares the crash title.
  Setup timeout_collecting = collecting;
  timeout_collecting.mode = CrashMode::ShutdownTimeout;
  add("shutdown_timeout_collecting", timeout_collecting,
      {kWarn, AMBER, "crash_title", "collecting_subtitle", {kQuitB}, {}, {}});

  add("crash_ready", {},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_ready_subtitle",
       {kSendB, kRestartB, kQuitB, kSafeB},
       {"crash_review_hint", "status_ready", "crash_event_id_pending", "included_data",
        "not_included_data", "safe_mode_hint", "technical_details", kDump},
       {"safe_mode_failed"},
       GREY});
  // Pins the whole layout from top to bottom: hint, details, report information, data lists,
  // buttons and last the safe mode section.
  cases.back().expect.in_order = {"crash_review_hint",
                                  "technical_details",
                                  "report_information",
                                  "status",
                                  "event_id",
                                  "machine_id",
                                  "included_data",
                                  "not_included_data",
                                  "btn_send_and_restart",
                                  "safe_mode_hint"};
  cases.back().expect.coloured = {{"safe_mode_hint", GREY}};
  // The id from the context takes the place of the pending text when there is no upload.
  add("crash_ready_event_id_in_context", {.context_event_id = "ctx-event"},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_ready_subtitle",
       {kSendB, kRestartB, kQuitB, kSafeB},
       {"ctx-event"},
       {"crash_event_id_pending"},
       GREY});
  // With telemetry off the send button is missing, and so is the hint that asks for a review
  // before sending.
  add("crash_telemetry_off", {.telemetry = false},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_telemetry_off_subtitle",
       {kRestartB, kQuitB, kSafeB},
       {"status_telemetry_disabled"},
       {"crash_review_hint"},
       GREY});
  // Two sources meet here: telemetry decides the header and the status text, while the failed
  // phase still gives the red colour, the error message and the changed restart caption. Trying
  // again is not offered.
  add("crash_telemetry_off_failed_upload", {.telemetry = false, .phase = kFailed},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_telemetry_off_subtitle",
       {kWithoutSendingB, kQuitB, kSafeB},
       {"status_telemetry_disabled", "connection refused"},
       {"btn_try_again"},
       RED});
  // The counters would give 50%, but connecting holds the bar at 0% and leaves out the byte
  // counts.
  add("crash_connecting", {.phase = kConnecting, .sent = 5, .total = 10},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_uploading_subtitle",
       {kSendingB, kCancelB},
       {"status_connecting", "upload-event-id"},
       {"included_data", "safe_mode_hint", "5 B / 10 B", "crash_review_hint"},
       GREY,
       "0%"});
  add("crash_uploading", {.phase = kUploading, .sent = 37, .total = 100},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_uploading_subtitle",
       {kSendingB, kCancelB},
       {"status_uploading", "37 B / 100 B"},
       {"included_data", "safe_mode_hint"},
       GREY,
       "37%"});
  // Both counters are 0, so this passes through the zero-total branch of upload_fraction.
  add("crash_uploading_nothing_known", {.phase = kUploading},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_uploading_subtitle",
       {kSendingB, kCancelB},
       {"0 B / 0 B"},
       {},
       GREY,
       "0%"});
  // 3000 / 1024 is about 2.93 and reads 2.9 KB. The label keeps the true count while the bar stops
  // at 100%.
  add("crash_uploading_overshoot", {.phase = kUploading, .sent = 3000, .total = 2048},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_uploading_subtitle",
       {kSendingB, kCancelB},
       {"2.9 KB / 2.0 KB"},
       {},
       GREY,
       "100%"});
  // 9 / 200 is 4.5%, a tie that goes to the even 4; rounding halves up would give 5%.
  add("crash_uploading_half_to_even", {.phase = kUploading, .sent = 9, .total = 200},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_uploading_subtitle",
       {kSendingB, kCancelB},
       {"9 B / 200 B"},
       {},
       GREY,
       "4%"});
  // An error left from an earlier safe mode try must not show during an upload, since the whole
  // section is skipped then.
  add("crash_uploading_hides_safe_mode_error",
      {.phase = kUploading, .total = 8, .safe_mode_error = "disk full"},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_uploading_subtitle",
       {kSendingB, kCancelB},
       {},
       {"Could not turn on safe mode: disk full", "safe_mode_hint"},
       GREY,
       "0%"});
  add("crash_sent", {.phase = kSent, .sent = 2048, .total = 2048},
      {kCheck,
       GREEN,
       "crash_sent_title",
       "crash_sent_subtitle",
       {kRestartVamuB, kQuitB, kSafeB},
       {"status_sent", "2.0 KB / 2.0 KB", "safe_mode_hint"},
       {"included_data"},
       GREEN,
       "100%"});
  // No context id is set, so the id drawn here can only come from the upload handle.
  add("crash_failed", {.phase = kFailed},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_failed_subtitle",
       {kTryAgainB, kWithoutSendingB, kQuitB, kSafeB},
       {"status_failed", "connection refused", "included_data", "upload-event-id"},
       {"crash_review_hint"},
       RED});
  cases.back().expect.coloured = {{"status_failed", RED}, {"connection refused", RED}};
  cases.back().expect.in_order = {"status_failed", "upload-event-id", "machine-0123456789abcdef",
                                  "connection refused", "included_data"};
  // Header and hint are those of the ready screen, but the buttons are those of a failed upload.
  add("crash_cancelled", {.phase = kCancelled},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_ready_subtitle",
       {kTryAgainB, kWithoutSendingB, kQuitB, kSafeB},
       {"status_cancelled", "crash_review_hint", "included_data"},
       {},
       GREY});
  // An issued restart disables both ways of restarting, plain and safe mode, while sending and
  // quitting stay open.
  add("crash_restart_issued", {.restart_issued = true},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_ready_subtitle",
       {kSendB, kRestartOffB, kQuitB, kSafeOffB},
       {},
       {},
       GREY});
  // The counters are 0 here, so the 100% comes from the Sent phase alone.
  add("crash_sent_restart_issued", {.phase = kSent, .restart_issued = true},
      {kCheck,
       GREEN,
       "crash_sent_title",
       "crash_sent_subtitle",
       {{"btn_restart_vamu", false, UiAction::None}, kQuitB, kSafeOffB},
       {},
       {},
       GREEN,
       "100%"});
  // The error is given as the full message after its placeholder is filled in, so the row depends
  // on the English text of safe_mode_failed.
  add("crash_safe_mode_error", {.safe_mode_error = "disk full"},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_ready_subtitle",
       {kSendB, kRestartB, kQuitB, kSafeB},
       {"Could not turn on safe mode: disk full"},
       {},
       GREY});
  cases.back().expect.coloured = {{"Could not turn on safe mode: disk full", RED}};
  cases.back().expect.in_order = {"safe_mode_hint", "btn_restart_safe_mode",
                                  "Could not turn on safe mode: disk full"};
  // The sent upload is set on purpose: the dump-less screen must show neither its status nor an
  // event id row.
  add("crash_no_dump", {.state = CrashState::Failed, .dump = false, .phase = kSent},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_failed_nodump_subtitle",
       {kRestartB, kQuitB, kSafeB},
       {"panic_fallback_status", "safe_mode_hint"},
       {"event_id", "included_data", "status_sent", "crash_review_hint"}});
  cases.back().expect.coloured = {{"panic_fallback_status", AMBER}};
  cases.back().expect.in_order = {"technical_details",     "report_information",
                                  "panic_fallback_status", "machine-0123456789abcdef",
                                  "btn_restart",           "safe_mode_hint"};
  // The state is Failed as in the row above, yet the mode leads to the normal report screen with
  // sending on offer.
  add("shutdown_timeout_failed_uses_crash_screen",
      {.mode = CrashMode::ShutdownTimeout, .state = CrashState::Failed},
      {kWarn,
       AMBER,
       "crash_title",
       "crash_ready_subtitle",
       {kSendB, kRestartB, kQuitB, kSafeB},
       {"status_ready"},
       {"crash_failed_nodump_subtitle"},
       GREY});

  // Unlike the dump-less crash, a dump-less panic has no safe mode button.
  add("panic_no_dump_failed",
      {.mode = CrashMode::Panic, .state = CrashState::Failed, .dump = false},
      {kWarn,
       AMBER,
       "panic_title",
       "panic_fallback_failed_subtitle",
       {kRestartB, kQuitB},
       {"panic_fallback_hint", "panic_fallback_status"},
       {"event_id", "safe_mode_hint", "included_data"}});
  cases.back().expect.coloured = {{"panic_fallback_status", AMBER}};
  cases.back().expect.in_order = {"panic_fallback_hint",      "technical_details",
                                  "report_information",       "panic_fallback_status",
                                  "machine-0123456789abcdef", "btn_restart"};
  // Telemetry off and a failed upload are set to show that this screen ignores both. The context's
  // event id alone turns the status green and adds the id row.
  add("panic_no_dump_ready_meta_sent",
      {.mode = CrashMode::Panic,
       .dump = false,
       .telemetry = false,
       .phase = kFailed,
       .context_event_id = "meta-event"},
      {kWarn,
       AMBER,
       "panic_title",
       "panic_fallback_subtitle",
       {kRestartB, kQuitB},
       {"panic_fallback_meta_sent_status", "meta-event", "event_id"},
       {"panic_fallback_status", "connection refused"}});
  cases.back().expect.coloured = {{"panic_fallback_meta_sent_status", GREEN}};
  cases.back().expect.in_order = {"panic_fallback_meta_sent_status", "meta-event",
                                  "machine-0123456789abcdef"};
  // The safe mode error is set to check that a panic hides the whole section, error included.
  add("panic_report_ready", {.mode = CrashMode::Panic, .safe_mode_error = "disk full"},
      {kWarn,
       AMBER,
       "panic_title",
       "panic_ready_subtitle",
       {kSendB, kRestartB, kQuitB},
       {"panic_review_hint", "crash_event_id_pending"},
       {"safe_mode_hint", "Could not turn on safe mode: disk full"},
       GREY});
  add("panic_report_telemetry_off", {.mode = CrashMode::Panic, .telemetry = false},
      {kWarn,
       AMBER,
       "panic_title",
       "panic_telemetry_off_subtitle",
       {kRestartB, kQuitB},
       {},
       {"panic_review_hint"},
       GREY});
  add("panic_report_sent", {.mode = CrashMode::Panic, .phase = kSent},
      {kCheck,
       GREEN,
       "panic_sent_title",
       "panic_sent_subtitle",
       {kRestartVamuB, kQuitB},
       {"status_sent"},
       {"safe_mode_hint"},
       GREEN,
       "100%"});
  add("panic_report_failed", {.mode = CrashMode::Panic, .phase = kFailed},
      {kWarn,
       AMBER,
       "panic_title",
       "panic_failed_subtitle",
       {kTryAgainB, kWithoutSendingB, kQuitB},
       {"connection refused"},
       {},
       RED});
  cases.back().expect.coloured = {{"status_failed", RED}, {"connection refused", RED}};
  // No bytes of 4 are sent, so the bar reads 0% through the division, not through the zero-total
  // branch.
  add("panic_report_uploading", {.mode = CrashMode::Panic, .phase = kUploading, .total = 4},
      {kWarn,
       AMBER,
       "panic_title",
       "panic_uploading_subtitle",
       {kSendingB, kCancelB},
       {},
       {},
       GREY,
       "0%"});
  return cases;
}

// Runs the test body once per row. gtest needs the parameter names to be unique within the suite
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenTableTest, ::testing::ValuesIn(screen_cases()),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
