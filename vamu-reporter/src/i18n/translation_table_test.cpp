/*
 * Holds a second, independent copy of every text and compares the built-in table with it, so a
 * change of wording must be made in both places. Parameterised tests run each key through the
 * exact lookup and the fallback chain; further tests cover the key set, the order in which shorter
 * locales are tried, the display rule and lookups from several threads. The current locale is
 * shared by the whole process, and tests that change it restore "en", which others expect to find.
 */
#include "vamu-reporter/src/i18n/translation_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/case_name.h"
#include "vamu-reporter/src/i18n/current_locale.h"

namespace vamu {
namespace {

// Same order of fields as the rows of the built-in table: key, English, Chinese.
struct TextRow {
  std::string key;
  std::string en_us;
  std::string zh_cn;
};

// Every key with its two texts, byte for byte.
const std::vector<TextRow> kExpected = {
    TextRow{"app_path", "App path:", "应用路径："},
    TextRow{"app_version", "App version:", "应用版本："},
    TextRow{"backtrace", "Backtrace:", "调用栈："},
    TextRow{"btn_cancel", "Cancel", "取消"},
    TextRow{"btn_force_stop", "Force Stop and Continue", "强制结束并继续"},
    TextRow{"btn_quit", "Quit", "退出"},
    TextRow{"btn_restart", "Restart", "重新启动"},
    TextRow{"btn_restart_vamu", "Restart Vamu", "重启 Vamu"},
    TextRow{"btn_restart_safe_mode", "Restart in Safe Mode", "以安全模式重启"},
    TextRow{"btn_restart_without_sending", "Restart Without Sending", "不发送并重启"},
    TextRow{"btn_send_and_restart", "Send and Restart", "发送并重启"},
    TextRow{"btn_sending", "Sending… ⏳", "发送中… ⏳"},
    TextRow{"btn_try_again", "Try Again", "重试"},
    TextRow{"bytes_b", "%{value} B", "%{value} B"},
    TextRow{"bytes_gb", "%{value} GB", "%{value} GB"},
    TextRow{"bytes_kb", "%{value} KB", "%{value} KB"},
    TextRow{"bytes_mb", "%{value} MB", "%{value} MB"},
    TextRow{"collecting_hint", "This usually takes a few seconds.", "这通常只需几秒钟。"},
    TextRow{"collecting_status", "Collecting diagnostic information", "正在收集调试信息"},
    TextRow{"collecting_subtitle", "Collecting diagnostic information…", "正在收集调试信息…"},
    TextRow{"collecting_timeout_hint",
            "This is taking longer than expected. You can force stop Vamu and continue.",
            "耗时超出预期。您可以强制结束 Vamu 并继续。"},
    TextRow{"crash_event_id_pending", "(pending)", "（待定）"},
    TextRow{"crash_failed_nodump_subtitle",
            "A diagnostic report could not be generated for this crash.",
            "无法为此次崩溃生成诊断报告。"},
    TextRow{"crash_failed_subtitle", "Failed to send crash report.", "崩溃报告发送失败。"},
    TextRow{"crash_ready_subtitle", "You can send a crash report to help us fix this issue.",
            "您可以发送崩溃报告来帮助我们修复此问题。"},
    TextRow{
        "crash_review_hint",
        "Your files remain on your device. You can review diagnostic details below before sending.",
        "您的文件仍保留在设备上。您可以在发送前查看下方的诊断详情。"},
    TextRow{"crash_sent_subtitle", "Thank you for helping us improve Vamu.",
            "感谢您帮助我们改进 Vamu。"},
    TextRow{"crash_sent_title", "Report sent successfully", "报告发送成功"},
    TextRow{"crash_telemetry_off_subtitle", "Crash report not sent because telemetry is disabled.",
            "由于遥测已禁用，崩溃报告未发送。"},
    TextRow{"crash_title", "Vamu closed unexpectedly", "Vamu 意外关闭"},
    TextRow{"crash_uploading_subtitle", "Sending crash report…", "正在发送崩溃报告…"},
    TextRow{"dump_path", "Dump path:", "转储路径："},
    TextRow{"event_id", "Event ID:", "事件 ID："},
    TextRow{"failure_reason", "Failure reason:", "失败原因："},
    TextRow{"included_data", "Included: app version, OS, crash dump",
            "包含：应用版本、操作系统、崩溃转储"},
    TextRow{"location", "Location:", "位置："},
    TextRow{"machine_id", "Machine ID:", "设备 ID："},
    TextRow{"message", "Message:", "消息："},
    TextRow{"monitor_crash_message", "Vamu closed unexpectedly.", "Vamu 意外关闭。"},
    TextRow{"not_included_data", "Not included: your personal documents", "不包含：您的个人文档"},
    TextRow{"os", "OS:", "操作系统："},
    TextRow{"panic_failed_subtitle", "Failed to send error report.", "错误报告发送失败。"},
    TextRow{"panic_fallback_failed_subtitle",
            "A diagnostic dump could not be generated for this error.",
            "无法为此错误生成诊断转储。"},
    TextRow{"panic_fallback_hint",
            "No diagnostic report could be generated for this error. Please restart Vamu. If the "
            "problem persists, contact support.",
            "无法为此错误生成诊断报告。请重新启动 Vamu。如果问题持续出现，请联系技术支持。"},
    TextRow{"panic_fallback_meta_sent_status", "Error summary sent automatically",
            "已自动发送错误摘要"},
    TextRow{"panic_fallback_status", "Report not captured", "报告未捕获"},
    TextRow{"panic_fallback_subtitle", "The crash reporter was not ready to capture this error.",
            "崩溃报告器尚未就绪，无法捕获此错误。"},
    TextRow{"panic_ready_subtitle", "You can send an error report to help us fix this issue.",
            "您可以发送错误报告来帮助我们修复此问题。"},
    TextRow{
        "panic_review_hint",
        "Your files remain on your device. You can review diagnostic details below before sending.",
        "您的文件仍保留在设备上。您可以在发送前查看下方的诊断详情。"},
    TextRow{"panic_sent_subtitle", "Thank you for helping us improve Vamu.",
            "感谢您帮助我们改进 Vamu。"},
    TextRow{"panic_sent_title", "Report sent successfully", "报告发送成功"},
    TextRow{"panic_telemetry_off_subtitle", "Error report not sent because telemetry is disabled.",
            "由于遥测已禁用，错误报告未发送。"},
    TextRow{"panic_title", "Vamu encountered an internal error", "Vamu 遇到内部错误"},
    TextRow{"panic_uploading_subtitle", "Sending error report…", "正在发送错误报告…"},
    TextRow{"report_information", "Report Information", "报告信息"},
    TextRow{"safe_mode_failed", "Could not turn on safe mode: %{error}",
            "无法开启安全模式：%{error}"},
    TextRow{"safe_mode_hint",
            "Temporarily runs on the CPU with hardware acceleration paused. Your settings are "
            "unchanged, and acceleration is retried automatically after an app or OS update.",
            "将暂时停用硬件加速（改用 CPU），不改变你的设置；应用或系统更新后自动尝试恢复。"},
    TextRow{"status", "Status:", "状态："},
    TextRow{"status_cancelled", "Upload cancelled", "上传已取消"},
    TextRow{"status_connecting", "Preparing upload", "正在准备上传"},
    TextRow{"status_failed", "Upload failed ✗", "上传失败 ✗"},
    TextRow{"status_ready", "Ready to send", "准备发送"},
    TextRow{"status_sent", "Report sent ✓", "报告已发送 ✓"},
    TextRow{"status_telemetry_disabled", "Crash report not sent (telemetry disabled)",
            "崩溃报告未发送（遥测已禁用）"},
    TextRow{"status_uploading", "Uploading diagnostic data", "正在上传诊断数据"},
    TextRow{"technical_details", "Technical details", "技术详情"},
    TextRow{"timestamp", "Timestamp:", "时间戳："},
    TextRow{"window_title", "Vamu Crash Reporter", "Vamu 崩溃报告器"},
};

// The key itself serves as the test name. gtest takes only letters, digits and underscores there
// and wants each name once, so keys have to keep to that form.
std::string PrintKey(const ::testing::TestParamInfo<TextRow>& info) { return info.param.key; }

// Prints the key only; both texts already appear in the message of a failed comparison.
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.key; }

class TranslationTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(TranslationTextTest, BothLocalesHoldTheExactText) {
  // The lookup returns an optional, and an empty one never equals a string, so an absent key fails
  // here just as a wrong text does.
  EXPECT_EQ(lookup_translation("en-US", GetParam().key), GetParam().en_us);
  EXPECT_EQ(lookup_translation("zh-CN", GetParam().key), GetParam().zh_cn);
}

// Every key, not just one, reaches its text through the chain: a locale without a table of its
// own ends in English, and a Chinese locale with trailing private-use markers in Chinese.
TEST_P(TranslationTextTest, EveryKeyThroughTheFallbackChain) {
  // Holds only as long as every test that sets another locale puts "en" back when it ends.
  EXPECT_EQ(current_locale(), "en");
  // "en" has no table of its own, so this already passes through the final step to "en-US".
  EXPECT_EQ(display_text(GetParam().key), GetParam().en_us);
  // The locales get there in different ways: "" and "zh" have no dash to cut at, "en-us" and
  // "ZH-CN" miss because of letter case and shorten to "en" and "ZH", "zh-Hant-TW" runs out after
  // two cuts, and "en-US" is found at once.
  for (const char* locale : {"en", "", "zh", "en-us", "ZH-CN", "zh-Hant-TW", "en-US"}) {
    EXPECT_EQ(translate(locale, GetParam().key), GetParam().en_us) << "locale '" << locale << "'";
  }
  // "zh-CN-x" needs one cut. "zh-CN-x-x" is cut to "zh-CN-x" and loses that marker in the same
  // step, as does "zh-CN-x-priv" after its last subtag is cut.
  for (const char* locale : {"zh-CN", "zh-CN-x", "zh-CN-x-x", "zh-CN-x-priv"}) {
    EXPECT_EQ(translate(locale, GetParam().key), GetParam().zh_cn) << "locale '" << locale << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(AllKeys, TranslationTextTest, ::testing::ValuesIn(kExpected), PrintKey);

// The text tests look up only the keys they know, so they would not notice an additional key in
// the table. Comparing the complete key lists does.
TEST(TranslationTableTest, ExactlyTheSameKeysInBothLocalesAndNoOtherLocale) {
  std::vector<std::string> keys;
  for (const TextRow& row : kExpected) keys.push_back(row.key);
  // Needed because the rows are not in strict order: btn_restart_vamu stands before
  // btn_restart_safe_mode, while translation_keys returns them sorted.
  std::sort(keys.begin(), keys.end());
  // A fixed count, to be changed together with the rows when a key is added or removed. It catches
  // a row lost from the table and from the expected list at once, which the comparisons below
  // would not see.
  ASSERT_EQ(keys.size(), 68u);
  // In a sorted list equal keys are neighbours, so finding no equal pair proves that each key
  // occurs once.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(translation_keys("en-US"), keys);
  EXPECT_EQ(translation_keys("zh-CN"), keys);
  // These are locales that the fallback chain accepts as input but that own no table, so the exact
  // query must give an empty list for them and not the English keys.
  for (const char* locale : {"en", "zh", "", "en-us", "zh-Hans"}) {
    EXPECT_TRUE(translation_keys(locale).empty()) << locale;
  }
}

// Contrast to translate, which gives an English text for the first three locales here. The last
// two rows keep the locale right and vary the key, by letter case and by a trailing space.
TEST(TranslationTableTest, ExactLookupHasNoFallbackAndIsCaseSensitive) {
  EXPECT_EQ(lookup_translation("en", "window_title"), std::nullopt);
  EXPECT_EQ(lookup_translation("zh", "window_title"), std::nullopt);
  EXPECT_EQ(lookup_translation("zh-cn", "window_title"), std::nullopt);
  EXPECT_EQ(lookup_translation("zh-CN", "Window_Title"), std::nullopt);
  EXPECT_EQ(lookup_translation("zh-CN", "window_title "), std::nullopt);
}

struct FallbackCase {
  std::string locale;
  std::string key;
  // Nothing means that English lacks the key too, since the chain ends there for every locale.
  std::optional<std::string> expected;
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << "locale '" << c.locale << "' key '" << c.key << "'";
}

// Varies the locale with one key, while the per-key test above varies the key over a few locales.
class TranslateFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(TranslateFallbackTest, Chain) {
  EXPECT_EQ(translate(GetParam().locale, GetParam().key), GetParam().expected)
      << "locale '" << GetParam().locale << "'";
}

// Two clearly different texts for the same key, so the result tells which locale's table answered.
// The display tests below use them as well.
const std::string kSentEn = "Report sent ✓";
const std::string kSentZh = "报告已发送 ✓";

// "zh-CN-x-x-y" is cut to "zh-CN-x-x" and then loses both markers in the same step, which leaves
// "zh-CN". "de-x-x-y" shrinks to "de" in the same way, finds no table and ends in English.
// "zh-CN-" loses only its trailing dash.
INSTANTIATE_TEST_SUITE_P(
    Chains, TranslateFallbackTest,
    ::testing::Values(FallbackCase{"zh-CN", "status_sent", kSentZh},
                      FallbackCase{"en-US", "status_sent", kSentEn},
                      FallbackCase{"en", "status_sent", kSentEn},
                      FallbackCase{"", "status_sent", kSentEn},
                      // A bare language has no table of its own: straight to English.
                      FallbackCase{"zh", "status_sent", kSentEn},
                      // Shorter locales are tried by cutting at the last "-".
                      FallbackCase{"zh-CN-u-co-pinyin", "status_sent", kSentZh},
                      FallbackCase{"zh-CN-", "status_sent", kSentZh},
                      FallbackCase{"zh-Hant-TW", "status_sent", kSentEn},
                      FallbackCase{"zh-", "status_sent", kSentEn},
                      // A private-use marker left at the end is removed, as often as it repeats.
                      FallbackCase{"zh-CN-x", "status_sent", kSentZh},
                      FallbackCase{"zh-CN-x-x", "status_sent", kSentZh},
                      FallbackCase{"zh-CN-x-priv", "status_sent", kSentZh},
                      FallbackCase{"zh-CN-x-x-y", "status_sent", kSentZh},
                      FallbackCase{"de-x-x-y", "status_sent", kSentEn},
                      // Another letter case finds nothing directly and ends in English.
                      FallbackCase{"ZH-CN", "status_sent", kSentEn},
                      FallbackCase{"en-us", "status_sent", kSentEn},
                      // A key no locale has gives nothing.
                      FallbackCase{"zh-CN", "no_such_key", std::nullopt},
                      FallbackCase{"en-US", "no_such_key", std::nullopt},
                      FallbackCase{"en", "", std::nullopt}),
    [](const auto& info) {
      // Joins locale and key, because many rows share the key and some share the locale; only the
      // pair is different in every row.
      return vamu::testing::case_name(info.param.locale) + "__" +
             vamu::testing::case_name(info.param.key);
    });

// The display rule reads the current locale at each call; each test sets what it needs.
class DisplayTextTest : public ::testing::Test {
 protected:
  // Runs after a failed check too, so a failure in one test does not leave Chinese behind for
  // tests that expect "en".
  void TearDown() override { set_current_locale("en"); }
};

// No locale is set here: the test states the value it relies on and then shows that "en" already
// gives English texts.
TEST_F(DisplayTextTest, StartsInEnglishThroughTheFallback) {
  EXPECT_EQ(current_locale(), "en");
  EXPECT_EQ(display_text("window_title"), "Vamu Crash Reporter");
  EXPECT_EQ(display_text("monitor_crash_message"), "Vamu closed unexpectedly.");
}

// Switches the locale twice within one test, so a display_text that remembered its first answer
// would fail at the second status_sent check.
TEST_F(DisplayTextTest, FollowsTheCurrentLocaleAndShowsAMissingKeyAsItself) {
  set_current_locale("zh-CN");
  EXPECT_EQ(current_locale(), "zh-CN");
  EXPECT_EQ(display_text("status_sent"), kSentZh);
  EXPECT_EQ(display_text("monitor_crash_message"), "Vamu 意外关闭。");
  // The key is absent from both languages, so translate gives nothing and the key itself must
  // appear; the later check repeats this under "en-US".
  EXPECT_EQ(display_text("no_such_key"), "no_such_key");
  set_current_locale("en-US");
  EXPECT_EQ(display_text("status_sent"), kSentEn);
  EXPECT_EQ(display_text("no_such_key"), "no_such_key");
}

// Eight threads ask for the same text at nearly the same moment, and each must get the complete
// Chinese title whatever the others are doing in the table.
TEST(TranslationConcurrencyTest, FirstLookupFromManyThreadsBuildsOneTable) {
  constexpr int kThreads = 8;
  // Holds each thread until all eight have arrived. Without it the first could be finished before
  // the last is even created.
  std::latch start(kThreads);
  // Sized before the threads start: each writes only its own element, and the vector never grows,
  // so the writes need no lock.
  std::vector<std::optional<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, as the loop goes on changing it while the threads run; the rest is
    // shared by reference and outlives them because of the joins below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Even threads find "zh-CN" directly and odd ones arrive there by cutting "-x", so both the
      // exact and the shortened path run side by side.
      got[i] = translate(i % 2 == 0 ? "zh-CN" : "zh-CN-x", "window_title");
    });
  }
  // The joins come before any result is read: they make the threads' writes visible here, and
  // destroying a thread that is still joinable would end the program.
  for (auto& t : threads) t.join();
  for (const auto& text : got) EXPECT_EQ(text, "Vamu 崩溃报告器");
}

}  // namespace
}  // namespace vamu
