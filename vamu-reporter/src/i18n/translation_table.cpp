// The built-in table of every fixed text the reporter shows or records, in English and
// Simplified Chinese, and its lookups: one locale exactly, or with the fallback to shorter
// locales and finally to English.
#include "vamu-reporter/src/i18n/translation_table.h"

#include <map>

#include "vamu-reporter/src/i18n/current_locale.h"

namespace vamu {
namespace {

// One row carries both languages, so a key cannot be added for one locale and forgotten for the
// other. The views point at string literals and stay valid for the whole program.
struct TranslationRow {
  std::string_view key;
  std::string_view en_us;
  std::string_view zh_cn;
};

// Texts are UTF-8 byte for byte; the ellipsis is U+2026, never three full stops, and the
// Chinese texts use full-width punctuation.
constexpr TranslationRow kRows[] = {
    {"app_path", "App path:", "应用路径："},
    {"app_version", "App version:", "应用版本："},
    {"backtrace", "Backtrace:", "调用栈："},
    {"btn_cancel", "Cancel", "取消"},
    {"btn_force_stop", "Force Stop and Continue", "强制结束并继续"},
    {"btn_quit", "Quit", "退出"},
    {"btn_restart", "Restart", "重新启动"},
    {"btn_restart_vamu", "Restart Vamu", "重启 Vamu"},
    {"btn_restart_safe_mode", "Restart in Safe Mode", "以安全模式重启"},
    {"btn_restart_without_sending", "Restart Without Sending", "不发送并重启"},
    {"btn_send_and_restart", "Send and Restart", "发送并重启"},
    {"btn_sending", "Sending… ⏳", "发送中… ⏳"},
    {"btn_try_again", "Try Again", "重试"},
    {"bytes_b", "%{value} B", "%{value} B"},
    {"bytes_gb", "%{value} GB", "%{value} GB"},
    {"bytes_kb", "%{value} KB", "%{value} KB"},
    {"bytes_mb", "%{value} MB", "%{value} MB"},
    {"collecting_hint", "This usually takes a few seconds.", "这通常只需几秒钟。"},
    {"collecting_status", "Collecting diagnostic information", "正在收集调试信息"},
    {"collecting_subtitle", "Collecting diagnostic information…", "正在收集调试信息…"},
    {"collecting_timeout_hint",
     "This is taking longer than expected. You can force stop Vamu and continue.",
     "耗时超出预期。您可以强制结束 Vamu 并继续。"},
    {"crash_event_id_pending", "(pending)", "（待定）"},
    {"crash_failed_nodump_subtitle", "A diagnostic report could not be generated for this crash.",
     "无法为此次崩溃生成诊断报告。"},
    {"crash_failed_subtitle", "Failed to send crash report.", "崩溃报告发送失败。"},
    {"crash_ready_subtitle", "You can send a crash report to help us fix this issue.",
     "您可以发送崩溃报告来帮助我们修复此问题。"},
    {"crash_review_hint",
     "Your files remain on your device. You can review diagnostic details below before sending.",
     "您的文件仍保留在设备上。您可以在发送前查看下方的诊断详情。"},
    {"crash_sent_subtitle", "Thank you for helping us improve Vamu.", "感谢您帮助我们改进 Vamu。"},
    {"crash_sent_title", "Report sent successfully", "报告发送成功"},
    {"crash_telemetry_off_subtitle", "Crash report not sent because telemetry is disabled.",
     "由于遥测已禁用，崩溃报告未发送。"},
    {"crash_title", "Vamu closed unexpectedly", "Vamu 意外关闭"},
    {"crash_uploading_subtitle", "Sending crash report…", "正在发送崩溃报告…"},
    {"dump_path", "Dump path:", "转储路径："},
    {"event_id", "Event ID:", "事件 ID："},
    {"failure_reason", "Failure reason:", "失败原因："},
    {"included_data", "Included: app version, OS, crash dump",
     "包含：应用版本、操作系统、崩溃转储"},
    {"location", "Location:", "位置："},
    {"machine_id", "Machine ID:", "设备 ID："},
    {"message", "Message:", "消息："},
    {"monitor_crash_message", "Vamu closed unexpectedly.", "Vamu 意外关闭。"},
    {"not_included_data", "Not included: your personal documents", "不包含：您的个人文档"},
    {"os", "OS:", "操作系统："},
    {"panic_failed_subtitle", "Failed to send error report.", "错误报告发送失败。"},
    {"panic_fallback_failed_subtitle", "A diagnostic dump could not be generated for this error.",
     "无法为此错误生成诊断转储。"},
    {"panic_fallback_hint",
     "No diagnostic report could be generated for this error. Please restart Vamu. If the problem "
     "persists, contact support.",
     "无法为此错误生成诊断报告。请重新启动 Vamu。如果问题持续出现，请联系技术支持。"},
    {"panic_fallback_meta_sent_status", "Error summary sent automatically", "已自动发送错误摘要"},
    {"panic_fallback_status", "Report not captured", "报告未捕获"},
    {"panic_fallback_subtitle", "The crash reporter was not ready to capture this error.",
     "崩溃报告器尚未就绪，无法捕获此错误。"},
    {"panic_ready_subtitle", "You can send an error report to help us fix this issue.",
     "您可以发送错误报告来帮助我们修复此问题。"},
    {"panic_review_hint",
     "Your files remain on your device. You can review diagnostic details below before sending.",
     "您的文件仍保留在设备上。您可以在发送前查看下方的诊断详情。"},
    {"panic_sent_subtitle", "Thank you for helping us improve Vamu.", "感谢您帮助我们改进 Vamu。"},
    {"panic_sent_title", "Report sent successfully", "报告发送成功"},
    {"panic_telemetry_off_subtitle", "Error report not sent because telemetry is disabled.",
     "由于遥测已禁用，错误报告未发送。"},
    {"panic_title", "Vamu encountered an internal error", "Vamu 遇到内部错误"},
    {"panic_uploading_subtitle", "Sending error report…", "正在发送错误报告…"},
    {"report_information", "Report Information", "报告信息"},
    {"safe_mode_failed", "Could not turn on safe mode: %{error}", "无法开启安全模式：%{error}"},
    {"safe_mode_hint",
     "Temporarily runs on the CPU with hardware acceleration paused. Your settings are unchanged, "
     "and acceleration is retried automatically after an app or OS update.",
     "将暂时停用硬件加速（改用 CPU），不改变你的设置；应用或系统更新后自动尝试恢复。"},
    {"status", "Status:", "状态："},
    {"status_cancelled", "Upload cancelled", "上传已取消"},
    {"status_connecting", "Preparing upload", "正在准备上传"},
    {"status_failed", "Upload failed ✗", "上传失败 ✗"},
    {"status_ready", "Ready to send", "准备发送"},
    {"status_sent", "Report sent ✓", "报告已发送 ✓"},
    {"status_telemetry_disabled", "Crash report not sent (telemetry disabled)",
     "崩溃报告未发送（遥测已禁用）"},
    {"status_uploading", "Uploading diagnostic data", "正在上传诊断数据"},
    {"technical_details", "Technical details", "技术详情"},
    {"timestamp", "Timestamp:", "时间戳："},
    {"window_title", "Vamu Crash Reporter", "Vamu 崩溃报告器"},
};

using KeyTexts = std::map<std::string, std::string, std::less<>>;
using TranslationTable = std::map<std::string, KeyTexts, std::less<>>;

// Turns the flat rows into one map per locale, each from key to text. The locale names written
// here are the ones an exact lookup can find, letter case included.
TranslationTable build_translation_table() {
  TranslationTable table;
  // This reference stays valid when "zh-CN" is added below, since inserting into a std::map does
  // not move its existing elements.
  KeyTexts& en_us = table["en-US"];
  // emplace leaves an existing entry alone, so if a key stood in two rows the first row's text
  // would be kept, in both locales alike.
  for (const TranslationRow& row : kRows) en_us.emplace(row.key, row.en_us);
  KeyTexts& zh_cn = table["zh-CN"];
  for (const TranslationRow& row : kRows) zh_cn.emplace(row.key, row.zh_cn);
  return table;
}

// Built on the first lookup; the initialisation of a function-local static is guarded, so
// threads racing to it build it once and the others wait. Read-only afterwards.
const TranslationTable& table() {
  // Callers get a reference to this one object; being const, it can be read by several threads at
  // once without a lock.
  static const TranslationTable built = build_translation_table();
  return built;
}

// Cuts at the last "-" (dropping it and what follows), then drops every trailing "-x", so
// that a private-use marker left behind never becomes a locale of its own.
std::optional<std::string_view> shorter_locale(std::string_view locale) {
  // For "zh-CN-x-priv" the cut leaves "zh-CN-x" and the loop below then takes off "-x", giving
  // "zh-CN" in one step. A locale without "-" has nothing shorter, and the empty optional ends the
  // caller's loop.
  const auto dash = locale.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The dash goes too, so each result is strictly shorter than its input and repeated calls come
  // to an end. "zh-" becomes "zh".
  locale = locale.substr(0, dash);
  while (locale.ends_with("-x")) locale.remove_suffix(2);
  // Still a view into the caller's characters: it may be used only as long as the string behind
  // the argument lives.
  return locale;
}

}  // namespace

// Two exact searches, first the locale and then the key within it. The other lookups of a text go
// through here, so this is the single place where a text leaves the table.
std::optional<std::string> lookup_translation(std::string_view locale, std::string_view key) {
  const TranslationTable& t = table();
  // The maps compare with std::less<>, which lets find take a string_view directly; with the
  // default comparator each search would first need a std::string.
  const auto texts = t.find(locale);
  if (texts == t.end()) return std::nullopt;
  const auto text = texts->second.find(key);
  if (text == texts->second.end()) return std::nullopt;
  // Returns a copy, so callers hold no reference into the shared table.
  return text->second;
}

// Goes from the most specific locale to the least and stops at the first that has the key.
// "zh-Hant-TW" tries itself, "zh-Hant" and "zh", none of which has a table, and ends in English;
// "zh-CN-u-co-pinyin" reaches "zh-CN" after three cuts.
std::optional<std::string> translate(std::string_view locale, std::string_view key) {
  if (auto text = lookup_translation(locale, key)) return text;
  // The candidates are views into `locale`, which stays alive for the whole call, so shortening
  // allocates nothing.
  for (auto candidate = shorter_locale(locale); candidate; candidate = shorter_locale(*candidate)) {
    if (auto text = lookup_translation(*candidate, key)) return text;
  }
  // Reached for unknown locales and also for unknown keys; for the latter this last search is
  // empty as well, and that is how a caller learns that the key does not exist.
  return lookup_translation("en-US", key);
}

// Has a text for any key: an unknown one comes back unchanged, which keeps the window usable and
// shows which key is absent. The current locale is read at each call, so a change of locale shows
// in the next text fetched, not in strings already handed out.
std::string display_text(std::string_view key) {
  return translate(current_locale(), key).value_or(std::string(key));
}

std::vector<std::string> translation_keys(std::string_view locale) {
  std::vector<std::string> keys;
  const TranslationTable& t = table();
  // Uses find and not [], which would insert an empty table for an unknown locale and is not
  // available on the const map.
  if (const auto texts = t.find(locale); texts != t.end()) {
    // The map iterates in key order, which gives the sorted result without a separate sort.
    for (const auto& entry : texts->second) keys.push_back(entry.first);
  }
  return keys;
}

}  // namespace vamu
