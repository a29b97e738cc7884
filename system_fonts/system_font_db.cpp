// Family lookups through fontconfig.
#include "system_fonts/system_font_db.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <set>

namespace vamu {

struct SystemFontDb::Impl {
  // Null when fontconfig could not set up a configuration; find then returns nothing, whatever the
  // family.
  FcConfig* config = nullptr;
  ~Impl() {
    // FcFini is never called: with some desktop plugins loaded it aborts.
    if (config != nullptr) FcConfigDestroy(config);
  }
};

// This and the special members below are defined here, after Impl, since destroying the unique_ptr
// needs the complete type, which the header lacks.
SystemFontDb::SystemFontDb(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SystemFontDb::SystemFontDb(SystemFontDb&&) noexcept = default;
SystemFontDb& SystemFontDb::operator=(SystemFontDb&&) noexcept = default;
SystemFontDb::~SystemFontDb() = default;

SystemFontDb SystemFontDb::from_system() {
  auto impl = std::make_unique<Impl>();
  impl->config = FcInitLoadConfigAndFonts();
  return SystemFontDb(std::move(impl));
}

SystemFontDb SystemFontDb::from_config_file(const std::filesystem::path& config_file) {
  auto impl = std::make_unique<Impl>();
  impl->config = FcConfigCreate();
  if (impl->config != nullptr) {
    const auto* file = reinterpret_cast<const FcChar8*>(config_file.c_str());
    // A failed load may leave the configuration half filled, so it is dropped for a fresh one to
    // which no fonts have been added.
    if (!FcConfigParseAndLoad(impl->config, file, FcTrue) || !FcConfigBuildFonts(impl->config)) {
      FcConfigDestroy(impl->config);
      impl->config = FcConfigCreate();
    }
  }
  return SystemFontDb(std::move(impl));
}

std::optional<FontCandidate> SystemFontDb::find(const std::string& family, std::string key) const {
  if (impl_->config == nullptr) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  // Matching needs both steps first, in this order: the configuration's own rules edit the
  // pattern, then the defaults fill in what is still unset.
  FcConfigSubstitute(impl_->config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(impl_->config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;

  std::optional<FontCandidate> found;
  bool family_matches = false;
  FcChar8* name = nullptr;
  // A face can list several family names, so they are compared one by one until the index runs
  // out. The comparison is exact, case included: a search for Arial that fontconfig answers with
  // DejaVu Sans leaves family_matches false.
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (family == reinterpret_cast<const char*>(name)) family_matches = true;
  }
  FcChar8* file = nullptr;
  int index = 0;
  // name and file point into match, so the path is copied into found before match is destroyed.
  if (family_matches && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    // Without an index the first face is meant. An index of 0x10002 would give face 2 below.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    // The low 16 bits are the face; the rest selects a named instance of a variable font.
    found = FontCandidate{family, std::move(key),
                          FontSourcePath{std::filesystem::path(reinterpret_cast<char*>(file))},
                          index & 0xFFFF};
  }
  FcPatternDestroy(match);
  return found;
}

const SystemFontDb& system_font_db() {
  static std::once_flag once;
  static std::unique_ptr<SystemFontDb> db;
  std::call_once(once, [] { db = std::make_unique<SystemFontDb>(SystemFontDb::from_system()); });
  return *db;
}

std::optional<FontCandidate> query_system_font(const std::string& family, std::size_t position,
                                               const SystemFontDb& db) {
  return db.find(family, "system:" + family + ":" + std::to_string(position));
}

namespace {

std::vector<FontCandidate> walk(const std::vector<std::string>& list, const SystemFontDb& db) {
  std::vector<FontCandidate> candidates;
  std::set<std::string> met;
  for (std::size_t position = 0; position < list.size(); ++position) {
    // Names enter met whether or not they are found, so a repeat is not searched again. The
    // position still advances: Noto Sans, at 0 and 8 of the en-US list, is looked up once, and
    // Tahoma at 12 keeps its number in the key.
    if (!met.insert(list[position]).second) continue;
    if (auto candidate = query_system_font(list[position], position, db)) {
      candidates.push_back(std::move(*candidate));
    }
  }
  return candidates;
}

}  // namespace

std::vector<FontCandidate> collect_candidates(std::string_view locale, FontStyle style,
                                              const SystemFontDb& db) {
  const auto groups = region_groups(region_from_locale(locale));
  return walk(font_search_list(groups, style), db);
}

std::vector<FontCandidate> collect_named_candidates(std::span<const std::string> names,
                                                    FontStyle style, const SystemFontDb& db) {
  const FontGroup groups[] = {FontGroup::Family};
  return walk(font_search_list(groups, style, names), db);
}

}  // namespace vamu
