// A reader sees the old or the new tag, never a mix: both sides hold the lock.
#include "vamu-reporter/src/i18n/current_locale.h"

#include <mutex>

namespace vamu {
namespace {

struct LocaleSlot {
  std::mutex mutex;
  std::string tag = "en";
};

LocaleSlot& slot() {
  static LocaleSlot instance;
  return instance;
}

}  // namespace

std::string current_locale() {
  LocaleSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.tag;
}

void set_current_locale(std::string tag) {
  LocaleSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.tag = std::move(tag);
}

}  // namespace vamu
