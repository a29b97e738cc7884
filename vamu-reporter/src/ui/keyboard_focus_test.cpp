// Keyboard use of the report screens in headless frames: Tab and Shift+Tab reach every
// enabled control in drawing order and wrap, arrows move between the buttons of a row, Space
// (the toolkit's activation, which Return also feeds) presses the focused button.
#include "vamu-reporter/src/ui/keyboard_focus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/ui/testing/headless_ui.h"

namespace vamu {
namespace {

ReporterApp ready_crash(bool restart_issued) {
  CrashContext context;
  context.mode = CrashMode::Crash;
  context.state = CrashState::Ready;
  context.machine_id = "machine-0123456789abcdef";
  context.app_path = "/opt/vamu/vamu";
  context.app_version = "1.2.3";
  context.timestamp = "2024-05-01T10:00:00Z";
  context.telemetry_enabled = true;
  context.dump_path = "/tmp/crashes/20240501-100000.dmp";
  ReporterApp app = make_reporter_app(context, "/tmp/none.json");
  app.restart_issued = restart_issued;
  return app;
}

class KeyboardTest : public ::testing::Test {
 protected:
  // Presses `key` and draws until the window would stop asking for frames; returns the
  // caption of the focused control then ("" for none) and keeps the last frame's action.
  std::string press(NavKey key) {
    ui_.press(key);
    actions_.clear();
    UiRecord record;
    do {
      record = ui_.screen(app_);
      actions_.push_back(ui_.last_action());
    } while (ui_.keys_pending());
    record = ui_.screen(app_);
    actions_.push_back(ui_.last_action());
    const auto focused = focused_element(record);
    return focused ? focused->text : "";
  }
  std::vector<std::string> tab_round(NavKey key, int presses) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) seen.push_back(press(key));
    return seen;
  }

  HeadlessUi ui_{480.0f};
  ReporterApp app_ = ready_crash(false);
  std::vector<UiAction> actions_;
};

TEST_F(KeyboardTest, TabReachesEveryControlInDrawingOrderAndWraps) {
  ui_.screen(app_);
  EXPECT_FALSE(focused_element(ui_.screen(app_))) << "no focus is shown before a key";
  // The buttons of a row are added from the right edge leftwards.
  const std::vector<std::string> order = {
      display_text("technical_details"), display_text("btn_send_and_restart"),
      display_text("btn_restart"), display_text("btn_quit"), display_text("btn_restart_safe_mode")};
  std::vector<std::string> expected = order;
  expected.push_back(order.front());
  EXPECT_EQ(tab_round(NavKey::Next, 6), expected);
  // Backwards from the first control: the last, then on towards the front.
  EXPECT_EQ(tab_round(NavKey::Previous, 3),
            (std::vector<std::string>{order[4], order[3], order[2]}));
}

TEST_F(KeyboardTest, ShiftTabFirstReachesTheLastControl) {
  ui_.screen(app_);
  EXPECT_EQ(press(NavKey::Previous), display_text("btn_restart_safe_mode"));
}

TEST_F(KeyboardTest, DisabledButtonsAreLeftOut) {
  app_ = ready_crash(true);
  ui_.screen(app_);
  EXPECT_EQ(tab_round(NavKey::Next, 4),
            (std::vector<std::string>{
                display_text("technical_details"), display_text("btn_send_and_restart"),
                display_text("btn_quit"), display_text("technical_details")}));
}

TEST_F(KeyboardTest, ArrowsMoveAlongARow) {
  ui_.screen(app_);
  ASSERT_EQ(press(NavKey::Next), display_text("technical_details"));
  ASSERT_EQ(press(NavKey::Next), display_text("btn_send_and_restart"));
  EXPECT_EQ(press(NavKey::Left), display_text("btn_restart"));
  EXPECT_EQ(press(NavKey::Left), display_text("btn_quit"));
  EXPECT_EQ(press(NavKey::Right), display_text("btn_restart"));
  EXPECT_EQ(press(NavKey::Down), display_text("btn_restart_safe_mode"));
}

struct ActivationCase {
  const char* name;
  int tabs;
  UiAction action;
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class KeyboardActivationTest : public KeyboardTest,
                               public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(KeyboardActivationTest, ActivatePressesTheFocusedButtonOnce) {
  ui_.screen(app_);
  for (int i = 0; i < GetParam().tabs; ++i) press(NavKey::Next);
  press(NavKey::Activate);
  EXPECT_EQ(std::count(actions_.begin(), actions_.end(), GetParam().action), 1);
  EXPECT_EQ(std::count_if(actions_.begin(), actions_.end(),
                          [](UiAction a) { return a != UiAction::None; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, KeyboardActivationTest,
    ::testing::Values(ActivationCase{"SendAndRestartAfterTwoTabs", 2, UiAction::SendAndRestart},
                      ActivationCase{"RestartAfterThreeTabs", 3, UiAction::Restart},
                      ActivationCase{"QuitAfterFourTabs", 4, UiAction::Quit},
                      ActivationCase{"RestartSafeModeAfterFiveTabs", 5, UiAction::RestartSafeMode}),
    vamu::testing::RowName());

// Keys typed faster than frames are drawn: Return waits until the Tab steps before it have
// moved the focus, so it presses the control they reached.
TEST_F(KeyboardTest, KeysThatArriveTogetherActInTheOrderTyped) {
  ui_.screen(app_);
  ui_.press(NavKey::Next);
  ui_.press(NavKey::Next);
  ui_.press(NavKey::Next);
  press(NavKey::Activate);
  EXPECT_EQ(std::count(actions_.begin(), actions_.end(), UiAction::Restart), 1);
  EXPECT_EQ(std::count_if(actions_.begin(), actions_.end(),
                          [](UiAction a) { return a != UiAction::None; }),
            1);
}

TEST_F(KeyboardTest, ActivateWithoutFocusPressesNothing) {
  ui_.screen(app_);
  press(NavKey::Activate);
  for (UiAction a : actions_) EXPECT_EQ(a, UiAction::None);
}

TEST_F(KeyboardTest, ActivateOnTheSectionClosesAndReopensIt) {
  ui_.screen(app_);
  ASSERT_EQ(press(NavKey::Next), display_text("technical_details"));
  press(NavKey::Activate);
  auto section =
      find_element(ui_.screen(app_), UiElement::Kind::Section, display_text("technical_details"));
  ASSERT_TRUE(section);
  EXPECT_FALSE(section->enabled) << "still open";
  press(NavKey::Activate);
  section =
      find_element(ui_.screen(app_), UiElement::Kind::Section, display_text("technical_details"));
  ASSERT_TRUE(section);
  EXPECT_TRUE(section->enabled);
}

}  // namespace
}  // namespace vamu
