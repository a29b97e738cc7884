// The font bake's thread and the bounded wait for it.
#include "vamu-reporter/src/ui/font_bake.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "system_fonts/install_fonts.h"
#include "system_fonts/locale_fonts.h"
#include "vamu-reporter/src/i18n/system_locale.h"
#include "vamu-reporter/src/i18n/translation_table.h"
#include "vamu-reporter/src/log/monitor_log.h"
#include "vamu-reporter/src/ui/ui_theme.h"

namespace vamu {

namespace {

// System fonts in front of the toolkit's, colour emoji behind them. A fault inside leaves
// whatever was installed so far and a line on standard error.
void install_window_fonts(FontContext& fonts) {
  try {
    install_system_fonts(fonts, system_locale().value_or(""), FontStyle::Sans);
    const std::string emoji[] = {"Noto Color Emoji"};
    add_named_families(fonts, emoji, FontStyle::Sans);
  } catch (...) {
    std::fputs("vamu-reporter: system font loading panicked, using defaults: unknown fault\n",
               stderr);
  }
}

// Every text the window can show before anything is drawn: the locale's texts and the
// report's own, so the first atlas already holds them.
void require_known_texts(GlyphAtlas& atlas, const CrashContext& context) {
  for (const auto& key : translation_keys("en-US")) atlas.require(display_text(key));
  atlas.require("\u26A0\u2713 linux");  // header glyphs and the fixed detail value
  for (const auto* text : {&context.message, &context.location, &context.backtrace,
                           &context.event_id, &context.dump_path, &context.failure_reason}) {
    if (*text) atlas.require(**text);
  }
  for (const auto* text :
       {&context.machine_id, &context.app_path, &context.app_version, &context.timestamp}) {
    atlas.require(*text);
  }
}

}  // namespace

// What the bake's thread and the window agree on under the lock: whether the fonts were found
// in time. Once the window has given up (Abandoned), the thread touches nothing of the bake;
// once they are found (Found), the bake waits for the thread before it goes.
struct FontBake::Search {
  enum class Stage { Finding, Found, Abandoned };
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Stage::Finding;
  std::future<Scale> scale;    // taken by the thread
  std::promise<Theme> result;  // kept by the thread
};

FontBake::FontBake(const CrashContext& context)
    : atlas_(theme_text_gamma(Theme::Light)), search_(std::make_shared<Search>()) {
  require_known_texts(atlas_, context);
  search_->scale = scale_.get_future();
  baked_ = search_->result.get_future();
  try {
    std::thread([this, search = search_] { find_and_bake(search); }).detach();
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread: finish() does the work.
  }
}

FontBake::~FontBake() {
  {
    std::lock_guard lock(search_->mutex);
    if (search_->stage == Search::Stage::Finding) search_->stage = Search::Stage::Abandoned;
    if (search_->stage == Search::Stage::Abandoned) return;
  }
  if (!threaded_ || !baked_.valid()) return;
  // The thread bakes into this bake: stop its wait for a scale that will not come (the window
  // did not open), and wait for its end.
  scale_ = std::promise<Scale>();
  baked_.wait();
}

void FontBake::find_and_bake(const std::shared_ptr<Search>& search) {
  FontContext found;
  install_window_fonts(found);
  {
    std::lock_guard lock(search->mutex);
    // The bake may be gone: nothing of it is touched.
    if (search->stage == Search::Stage::Abandoned) return;
    search->stage = Search::Stage::Found;
  }
  search->changed.notify_all();
  try {
    atlas_.font_context().set_fonts(found.definitions());
    const Theme theme = desktop_theme_preference().value_or(Theme::Light);
    atlas_.set_gamma(theme_text_gamma(theme));
    const Scale known = search->scale.get();
    atlas_.set_scale(known.layout, known.pixels);
    atlas_.build(toolkit_atlas_);
    search->result.set_value(theme);
  } catch (...) {
    search->result.set_exception(std::current_exception());
  }
}

void FontBake::start(float layout, float pixels) {
  known_scale_ = {layout, pixels};
  scale_.set_value(known_scale_);
}

Theme FontBake::finish() {
  if (!threaded_) {
    find_and_bake(search_);
    return baked_.get();
  }
  bool found = false;
  {
    std::unique_lock lock(search_->mutex);
    found = search_->changed.wait_for(lock, kFontDiscoveryTime,
                                      [this] { return search_->stage != Search::Stage::Finding; });
    if (!found) search_->stage = Search::Stage::Abandoned;
  }
  if (found) return baked_.get();
  // The search goes on, or never ends, on its own: the toolkit's own font draws the window.
  window_log(kFontDiscoveryTimedOut);
  const Theme theme = desktop_theme_preference().value_or(Theme::Light);
  atlas_.set_gamma(theme_text_gamma(theme));
  atlas_.set_scale(known_scale_.layout, known_scale_.pixels);
  atlas_.build(toolkit_atlas_);
  return theme;
}

}  // namespace vamu
