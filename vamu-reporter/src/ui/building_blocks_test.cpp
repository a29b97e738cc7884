/*
 * Checks the translated texts and the technical details section. The text tests compare plain
 * return values from tables of cases. The drawing tests run the section in a headless window of
 * fixed size and inspect the recorded elements: their kind, text, style and bounds. Expected
 * labels mostly come from the translation lookup itself, whereas sizes and percentages are
 * compared with literal English text.
 */
#include "vamu-reporter/src/ui/building_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/ui/screens.h"
#include "vamu-reporter/src/ui/testing/headless_ui.h"

namespace vamu {
namespace {

using Kind = UiElement::Kind;

struct SizeCase {
  const char* name;
  std::uint64_t bytes;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FormatSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeTest, English) { EXPECT_EQ(format_size(GetParam().bytes), GetParam().text); }

// The cases stand on both sides of each unit limit and on rounding ties. 1126 / 1024 is about
// 1.0996 and gives 1.1, while 1075 / 1024 is about 1.0498 and gives 1.0. The largest value becomes
// 2^64 as a double, and divided by 2^30 that is 17179869184.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatSizeTest,
    ::testing::Values(SizeCase{"Zero", 0, "0 B"}, SizeCase{"LargestInBytes", 1023, "1023 B"},
                      SizeCase{"OneKilobyte", 1024, "1.0 KB"},
                      SizeCase{"OneAndAHalfKilobytes", 1536, "1.5 KB"},
                      SizeCase{"RoundsUpToNearestTenth", 1126, "1.1 KB"},
                      SizeCase{"RoundsDownToNearestTenth", 1075, "1.0 KB"},
                      SizeCase{"TieOfOneQuarterGoesToEven", 1280, "1.2 KB"},
                      SizeCase{"TieOfThreeQuartersGoesToEven", 1792, "1.8 KB"},
                      SizeCase{"Megabytes", 1310720, "1.2 MB"},
                      SizeCase{"Gigabytes", 1342177280, "1.2 GB"},
                      SizeCase{"JustBelowOneMegabyte", 1048575, "1024.0 KB"},
                      SizeCase{"OneMegabyte", 1048576, "1.0 MB"},
                      SizeCase{"JustBelowOneGigabyte", 1073741823, "1024.0 MB"},
                      SizeCase{"OneGigabyte", 1073741824, "1.0 GB"},
                      SizeCase{"Largest", ~0ull, "17179869184.0 GB"}),
    vamu::testing::RowName());

// 0.125 and 0.375 are exact in binary, so they give true halves: 12.5 goes down to 12 and 37.5 up
// to 38, the even neighbour each time.
TEST(PercentTextTest, HalvesGoToEven) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0%"},
      {0.37f, "37%"},
      {0.125f, "12%"},
      {0.375f, "38%"},
      {1.0f, "100%"},
      // 3/200 and 9/200 as floats: their products with 100 are exact halves.
      {3.0f / 200.0f, "2%"},
      {9.0f / 200.0f, "4%"}};
  for (const auto& [fraction, text] : cases) EXPECT_EQ(percent_text(fraction), text) << fraction;
}

// Builds a handle that rests in the given phase with both counters at zero, so a status can be
// tested without starting an upload.
UploadHandle handle(UploadPhase phase) {
  return {std::nullopt, "id", std::make_shared<SharedPhase>(std::move(phase)),
          std::make_shared<std::atomic<std::uint64_t>>(0),
          std::make_shared<std::atomic<std::uint64_t>>(0)};
}

TEST(StatusTextTest, DumpWithTelemetryOffWinsThenPhase) {
  struct Case {
    bool dump, telemetry;
    std::optional<UploadPhase> phase;
    const char* key;
  };
  // The first two rows show that the telemetry text wins with or without an upload. The next two
  // show that telemetry off is not enough without a dump.
  const Case cases[] = {
      {true, false, UploadPhase::sent(), "status_telemetry_disabled"},
      {true, false, std::nullopt, "status_telemetry_disabled"},
      {false, false, std::nullopt, "status_ready"},
      {false, false, UploadPhase::uploading(), "status_uploading"},
      {true, true, std::nullopt, "status_ready"},
      {true, true, UploadPhase::connecting(), "status_connecting"},
      {true, true, UploadPhase::sent(), "status_sent"},
      {true, true, UploadPhase::failed("x"), "status_failed"},
      {true, true, UploadPhase::cancelled(), "status_cancelled"},
  };
  for (const auto& c : cases) {
    ReporterApp app;
    app.context.telemetry_enabled = c.telemetry;
    if (c.dump) app.context.dump_path = "/d.dmp";
    if (c.phase) app.upload = handle(*c.phase);
    EXPECT_EQ(status_text(app), display_text(c.key)) << c.key;
  }
}

// Draws only the technical details of `context`.
UiRecord draw_details(HeadlessUi& ui, const CrashContext& context) {
  return ui.frame([&](const FrameDrawing& drawing) {
    // The fixed 600 by 800 window gives the width checks below a known base.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 800));
    ImGui::Begin("details", nullptr, ImGuiWindowFlags_NoDecoration);
    Ui region(*drawing.fonts, drawing.palette, drawing.atlas, drawing.record);
    technical_details_section(region, context);
    ImGui::End();
    return UiAction::None;
  });
}

// Collects the texts of the scroll areas in recorded order. The backtrace block is such an area
// too, so it appears among the values.
std::vector<std::string> scroll_values(const UiRecord& record) {
  std::vector<std::string> values;
  for (const auto& e : elements_of(record, Kind::ScrollArea)) values.push_back(e.text);
  return values;
}

// The message is set but empty, and still takes a row. Trimming the backtrace removes the
// indentation of its first line along with the line feeds, but keeps that of the second.
TEST(TechnicalDetailsTest, RowsInOrderAndTrimmed) {
  CrashContext context;
  context.message = "";
  context.failure_reason = "dump failed";
  context.app_version = " 1.2.3\n";
  context.timestamp = "2024-05-01T10:00:00Z";
  context.app_path = "/opt/vamu/vamu";
  context.backtrace = "\n\n  frame 0\n  frame 1\n\n";
  HeadlessUi ui;
  const auto record = draw_details(ui, context);
  EXPECT_EQ(scroll_values(record),
            (std::vector<std::string>{"", "dump failed", "1.2.3", "linux", "2024-05-01T10:00:00Z",
                                      "/opt/vamu/vamu", "frame 0\n  frame 1"}));
  const auto texts = drawn_texts(record);
  for (const char* key : {"message", "failure_reason", "app_version", "os", "backtrace"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), display_text(key)), texts.end()) << key;
  }
  // Fields that were never set must leave no label behind.
  for (const char* key : {"location", "dump_path"}) {
    EXPECT_EQ(std::find(texts.begin(), texts.end(), display_text(key)), texts.end()) << key;
  }
  const auto areas = elements_of(record, Kind::ScrollArea);
  // The backtrace is drawn last, so it is the last area; the loop below stops before it.
  const auto backtrace = areas.back();
  EXPECT_EQ(backtrace.style, TextStyle::Backtrace);
  EXPECT_FLOAT_EQ(backtrace.max.y - backtrace.min.y, 220.0f);
  // Every area takes the full width, the short backtrace included; values are at 12 points.
  for (std::size_t i = 0; i + 1 < areas.size(); ++i) {
    EXPECT_EQ(areas[i].style, TextStyle::DetailValue) << areas[i].text;
    EXPECT_FLOAT_EQ(areas[i].max.x - areas[i].min.x, backtrace.max.x - backtrace.min.x);
  }
  EXPECT_GT(backtrace.max.x - backtrace.min.x, 500.0f);
}

TEST(TechnicalDetailsTest, BlankBacktraceAndTabbedVersion) {
  CrashContext context;
  context.app_version = "\t1.2.3\t";
  context.backtrace = " \n \n";
  context.dump_path = "/d.dmp";
  HeadlessUi ui;
  const auto record = draw_details(ui, context);
  // The two empty values are the unset timestamp and application path, which are plain strings and
  // get their rows regardless. The blank backtrace adds no area.
  EXPECT_EQ(scroll_values(record),
            (std::vector<std::string>{"\t1.2.3\t", "linux", "", "", "/d.dmp"}));
  const auto texts = drawn_texts(record);
  EXPECT_EQ(std::find(texts.begin(), texts.end(), display_text("backtrace")), texts.end());
}

TEST(TechnicalDetailsTest, EveryLineOfAValueIsShown) {
  // One line of a value is as high as its font size, with no extra spacing.
  const float line = kDetailValueSize;
  struct Case {
    std::string value;
    int lines;
    bool scroll_bar;  // a line wider than the area
  };
  // Lines are counted as shown: a final line break adds none, and an empty value still takes one.
  // Only the 300 character line is too wide, so its area is 4 lines plus the scroll bar high.
  const Case cases[] = {
      {"src/main.rs:10:5", 1, false},
      {"assertion `left == right` failed\n  left: 1\n right: 2", 3, false},
      {"first\n" + std::string(300, 'w') + "\nthird\nfourth", 4, true},
      {"ends with a line break\n", 1, false},
      {"", 1, false},
  };
  for (const auto& c : cases) {
    CrashContext context;
    context.location = c.value;
    HeadlessUi ui;
    draw_details(ui, context);  // the first frame bakes the atlas
    const auto record = draw_details(ui, context);
    const auto area = find_element(record, Kind::ScrollArea, c.value);
    ASSERT_TRUE(area) << c.value;
    const float expected = c.lines * line + (c.scroll_bar ? ImGui::GetStyle().ScrollbarSize : 0);
    EXPECT_FLOAT_EQ(area->max.y - area->min.y, expected) << c.value;
    // Always the full width, however short the value.
    EXPECT_FLOAT_EQ(area->max.x - area->min.x, 600.0f - 2 * ImGui::GetStyle().WindowPadding.x)
        << c.value;
  }
}

TEST(TechnicalDetailsTest, LongValueStaysOnOneLineAndSectionRemembersClosing) {
  CrashContext context;
  context.app_path = "/" + std::string(400, 'a');
  HeadlessUi ui;
  // The first frame shows the section open, and its recorded bounds tell the click below where to
  // go.
  auto record = draw_details(ui, context);
  const auto section = elements_of(record, Kind::Section);
  ASSERT_EQ(section.size(), 1u);
  EXPECT_TRUE(section[0].enabled);  // open at first
  const auto path = find_element(record, Kind::ScrollArea, context.app_path);
  ASSERT_TRUE(path);
  // One line of text plus a horizontal scroll bar.
  EXPECT_LT(path->max.y - path->min.y, 2 * kDetailValueSize + ImGui::GetStyle().ScrollbarSize);
  // The long path scrolls inside its area instead of widening it past the window.
  EXPECT_LE(path->max.x, 600.0f);

  // The drawing is written out again because the click takes a drawing callback, while
  // draw_details runs a frame of its own.
  ui.click(section[0], [&](const FrameDrawing& d) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 800));
    ImGui::Begin("details", nullptr, ImGuiWindowFlags_NoDecoration);
    Ui region(*d.fonts, d.palette, d.atlas, d.record);
    technical_details_section(region, context);
    ImGui::End();
    return UiAction::None;
  });
  // Several frames are drawn to show that the section stays closed after the click. A closed
  // section still records its header, but none of its rows.
  for (int frame = 0; frame < 3; ++frame) {
    record = draw_details(ui, context);
    ASSERT_EQ(elements_of(record, Kind::Section).size(), 1u);
    EXPECT_FALSE(elements_of(record, Kind::Section)[0].enabled);
    EXPECT_TRUE(elements_of(record, Kind::ScrollArea).empty());
  }
}

}  // namespace
}  // namespace vamu
