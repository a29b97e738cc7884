// The pointer file data_dirs.json in the platform base directory: it may name the data
// root when the application was told to keep its data elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "base/error.h"
#include "data_dirs/validate_data_root.h"

namespace vamu {

// The content of data_dirs.json.
struct DataDirConfig {
  std::optional<std::string> vamu_app_data_dir;
  bool operator==(const DataDirConfig&) const = default;
};

// Why an existing data_dirs.json gave no root. Texts are taken when recorded.
struct DataDirsWarning {
  struct InvalidRoot {
    DataRootError error;
    bool operator==(const InvalidRoot&) const = default;
  };
  struct Unreadable {
    std::string error;
    bool operator==(const Unreadable&) const = default;
  };
  struct Unparsable {
    std::string error;
    bool operator==(const Unparsable&) const = default;
  };
  std::variant<InvalidRoot, Unreadable, Unparsable> reason;

  // "data_dirs.json points at an unusable data root: ...", "data_dirs.json could not be
  // read: ..." or "data_dirs.json could not be parsed: ...".
  std::string text() const;
  bool operator==(const DataDirsWarning&) const = default;
};

// Reads the JSON text of data_dirs.json (object form, or an array of at most one
// element); fails with the JSON reader's error text, "... at line L column C".
Result<DataDirConfig> parse_data_dirs_config(std::string_view text);

// The root text named by the file at `path`, exactly as written (not validated); nothing
// when the file does not exist or names no root. Fails with Unreadable or Unparsable.
tl::expected<std::optional<std::string>, DataDirsWarning> load_data_dirs_config(
    const std::string& path);

}  // namespace vamu
