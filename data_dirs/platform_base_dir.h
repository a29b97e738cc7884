// The platform base directory: the platform data directory (XDG_DATA_HOME, HOME or the
// password database) joined with the application identifier. Everything below the data
// root is found from here unless VAMU_APP_DATA_DIR says otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

namespace vamu {

// No XDG_DATA_HOME, no HOME and no home directory in the password database.
struct UnknownPlatformDataDir {
  bool operator==(const UnknownPlatformDataDir&) const = default;
};
// The base directory exists as bytes but is not UTF-8 text; `path` holds the raw bytes.
struct NonUtf8RootError {
  std::string path;
  bool operator==(const NonUtf8RootError&) const = default;
};
using BaseDirError = std::variant<UnknownPlatformDataDir, NonUtf8RootError>;

// "the platform application data directory could not be determined" or
// "base app data directory is not valid UTF-8: <path, invalid sequences as U+FFFD>".
std::string base_dir_error_text(const BaseDirError& error);

// The home directory of the real user from the password database (one getpwuid_r try);
// nothing when the lookup fails, finds no entry or the entry's home is empty.
std::optional<std::string> password_database_home();

// The platform data directory from the given variables (nullopt = unset, raw bytes):
// an absolute XDG_DATA_HOME, else HOME (when not empty) or `passwd_home()` joined with
// ".local/share". `passwd_home` is asked only when needed. Nothing when all fail.
std::optional<std::string> choose_platform_data_dir(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home,
    const std::function<std::optional<std::string>()>& passwd_home);

// The data directory joined with the application identifier, checked to be UTF-8;
// NonUtf8RootError when it is not.
tl::expected<std::string, BaseDirError> base_dir_from_data_dir(std::string_view data_dir);

// The base directory from this process's environment and password entry; fails with
// UnknownPlatformDataDir or NonUtf8RootError.
tl::expected<std::string, BaseDirError> platform_base_dir();

}  // namespace vamu
