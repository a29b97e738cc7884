// The application's data root: VAMU_APP_DATA_DIR, else the root named by data_dirs.json,
// else "data" in the platform base directory. Resolved anew on every call; whatever made
// it fall back is printed as one warning line on standard error.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "data_dirs/data_dirs_config.h"

namespace vamu {

// Why VAMU_APP_DATA_DIR was set but not used.
struct EnvVarProblem {
  struct CanonicalizeFailed {
    std::string error;
    bool operator==(const CanonicalizeFailed&) const = default;
  };
  struct NotUtf8 {
    bool operator==(const NotUtf8&) const = default;
  };
  std::variant<CanonicalizeFailed, NotUtf8> reason;

  // "VAMU_APP_DATA_DIR could not be canonicalized: <error>" or
  // "VAMU_APP_DATA_DIR is not valid UTF-8 after canonicalization".
  std::string text() const;
  bool operator==(const EnvVarProblem&) const = default;
};

// At least one of the two is present.
struct ResolutionWarning {
  std::optional<EnvVarProblem> env;
  std::optional<DataDirsWarning> data_dirs;

  // The present texts, the environment's first, joined by "; ".
  std::string text() const;
  bool operator==(const ResolutionWarning&) const = default;
};

struct DataRootResolution {
  std::string root;  // always UTF-8
  std::optional<ResolutionWarning> warning;
  bool operator==(const DataRootResolution&) const = default;
};

// Resolves the root below the given base directory from VAMU_APP_DATA_DIR and
// data_dirs.json. Never fails: every problem falls back and is recorded in the warning.
DataRootResolution resolve_data_root(const std::string& base_dir);

// The data root of this process. Prints "vamu-reporter: data directory resolution fell
// back: <warning>" on standard error when the resolution has a warning. Fails (printing
// nothing) with the base-directory error text when there is no platform base directory.
Result<std::string> app_data_root();

}  // namespace vamu
