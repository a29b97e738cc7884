// Loading data_dirs.json: a missing file is the normal case and says nothing; every
// other failure becomes a warning text.
#include "data_dirs/data_dirs_config.h"

#include <cerrno>

#include "data_dirs/read_utf8_file.h"
#include "json/reader.h"

namespace vamu {
namespace {

// Presence::Defaulted lets the key be absent: "{}" parses and leaves the optional root empty,
// without an error.
constexpr json::FieldSpec kFields[] = {{"vamu_app_data_dir", json::Presence::Defaulted}};
// The record name reaches users through the reader's messages, as in "expected struct
// DataDirConfig".
constexpr json::RecordSpec kSpec{"DataDirConfig", kFields};

}  // namespace

Result<DataDirConfig> parse_data_dirs_config(std::string_view text) {
  return json::read_document(text, [](json::Reader& reader) -> Result<DataDirConfig> {
    DataDirConfig config;
    // The field index is ignored because kFields has a single entry; a second field would have to
    // switch on it.
    auto read = reader.read_record(kSpec, [&](std::size_t) -> Status {
      auto root = reader.read_optional_string("a UTF-8 path string");
      if (!root) return fail(std::move(root).error());
      config.vamu_app_data_dir = std::move(*root);
      return {};
    });
    if (!read) return fail(std::move(read).error());
    return config;
  });
}

std::string DataDirsWarning::text() const {
  if (const auto* invalid = std::get_if<InvalidRoot>(&reason)) {
    return "data_dirs.json points at an unusable data root: " + invalid->error.text();
  }
  if (const auto* unreadable = std::get_if<Unreadable>(&reason)) {
    return "data_dirs.json could not be read: " + unreadable->error;
  }
  // std::get throws when another alternative is held, so this relies on both checks above having
  // ruled out the other two.
  return "data_dirs.json could not be parsed: " + std::get<Unparsable>(reason).error;
}

tl::expected<std::optional<std::string>, DataDirsWarning> load_data_dirs_config(
    const std::string& path) {
  auto text = read_utf8_file(path);
  if (!text) {
    // ENOENT alone counts as absence. A base directory that is really a file gives ENOTDIR and so
    // a warning.
    if (text.error().errnum == ENOENT) return std::optional<std::string>();
    return tl::unexpected(DataDirsWarning{DataDirsWarning::Unreadable{text.error().text}});
  }
  auto config = parse_data_dirs_config(*text);
  if (!config) {
    return tl::unexpected(DataDirsWarning{DataDirsWarning::Unparsable{config.error().message()}});
  }
  return std::move(config->vamu_app_data_dir);
}

}  // namespace vamu
