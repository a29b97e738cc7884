// Platform data directory lookup. The variables are taken as raw bytes: a home directory
// need not be UTF-8, only the final base directory has to be.
#include "data_dirs/platform_base_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.h"
#include "data_dirs/app_identifier.h"
#include "data_dirs/path_join.h"

namespace vamu {
namespace {

// Keeps an unset variable (nullopt) apart from one set to nothing (an empty view). The view points
// into the environment itself, so it must be used before the variable is changed;
// platform_base_dir hands it straight on.
std::optional<std::string_view> env_bytes(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::string base_dir_error_text(const BaseDirError& error) {
  if (const auto* bad = std::get_if<NonUtf8RootError>(&error)) {
    return "base app data directory is not valid UTF-8: " + utf8::lossy(bad->path);
  }
  return "the platform application data directory could not be determined";
}

std::optional<std::string> password_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size; cast to size_t that would ask for an enormous
  // buffer.
  if (size < 0) size = 512;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  // A user without an entry gives rc 0 with `found` null, so rc alone does not prove success.
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // pw_dir points into `buffer`, which ends with this function, hence the copy.
  return std::string(found->pw_dir);
}

std::optional<std::string> choose_platform_data_dir(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home,
    const std::function<std::optional<std::string>()>& passwd_home) {
  // A relative value counts as unset: "x/share" with HOME "/home/u" gives "/home/u/.local/share".
  // HOME below has no such test, so "rel" gives "rel/.local/share".
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    return std::string(*xdg_data_home);
  }
  std::optional<std::string> home_dir;
  if (home && !home->empty()) {
    home_dir = std::string(*home);
  } else {
    home_dir = passwd_home();
  }
  if (!home_dir) return std::nullopt;
  return join_path(*home_dir, ".local/share");
}

tl::expected<std::string, BaseDirError> base_dir_from_data_dir(std::string_view data_dir) {
  std::string base = join_path(data_dir, app_identifier());
  // Checked after joining, so the error carries the whole base path, identifier included.
  if (!utf8::is_valid(base)) return tl::unexpected<BaseDirError>(NonUtf8RootError{std::move(base)});
  return base;
}

tl::expected<std::string, BaseDirError> platform_base_dir() {
  const auto data_dir = choose_platform_data_dir(env_bytes("XDG_DATA_HOME"), env_bytes("HOME"),
                                                 password_database_home);
  if (!data_dir) return tl::unexpected<BaseDirError>(UnknownPlatformDataDir{});
  return base_dir_from_data_dir(*data_dir);
}

}  // namespace vamu
