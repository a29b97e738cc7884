// The system font database (fontconfig) and the search for the families of a locale.
// Only exact family-name matches count: fontconfig always answers with some font.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system_fonts/font_candidate.h"
#include "system_fonts/font_region.h"

namespace vamu {

class SystemFontDb {
 public:
  // Every font of the system's font configuration.
  static SystemFontDb from_system();
  // The fonts of one fontconfig configuration file (tests use their own font sets).
  // An unreadable file gives an empty database.
  static SystemFontDb from_config_file(const std::filesystem::path& config_file);

  SystemFontDb(SystemFontDb&&) noexcept;
  SystemFontDb& operator=(SystemFontDb&&) noexcept;
  ~SystemFontDb();

  // The regular upright face of normal width whose family is exactly `family`; nothing
  // when no such face is installed or it is not backed by a file.
  std::optional<FontCandidate> find(const std::string& family, std::string key) const;

 private:
  struct Impl;
  explicit SystemFontDb(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The process's database, built on first use (once, thread-safe) and kept until exit.
const SystemFontDb& system_font_db();

// One family at its position in the searched list; nothing when it is not installed.
std::optional<FontCandidate> query_system_font(const std::string& family, std::size_t position,
                                               const SystemFontDb& db = system_font_db());

// The candidates of a locale's region in search order; a name met earlier is skipped but
// still counted.
std::vector<FontCandidate> collect_candidates(std::string_view locale, FontStyle style,
                                              const SystemFontDb& db = system_font_db());
// The same for the one group that carries `names`.
std::vector<FontCandidate> collect_named_candidates(std::span<const std::string> names,
                                                    FontStyle style,
                                                    const SystemFontDb& db = system_font_db());

}  // namespace vamu
