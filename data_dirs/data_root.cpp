// Data root resolution. Nothing is cached: the environment and data_dirs.json are read
// again on every call, so a root that is moved while the program runs is picked up.
#include "data_dirs/data_root.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/file_io.h"
#include "base/utf8.h"
#include "data_dirs/path_join.h"
#include "data_dirs/platform_base_dir.h"

namespace vamu {
namespace {

constexpr const char* kRootVariable = "VAMU_APP_DATA_DIR";

// The canonical root from the variable, or the problem that made it unusable; nothing
// when the variable is unset or not UTF-8 (both count as absent).
std::optional<tl::expected<std::string, EnvVarProblem>> root_from_environment() {
  const char* value = std::getenv(kRootVariable);
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(value, nullptr), &std::free);
  if (!real) {
    return tl::unexpected(EnvVarProblem{EnvVarProblem::CanonicalizeFailed{os_error_text(errno)}});
  }
  std::string canonical(real.get());
  if (!utf8::is_valid(canonical)) return tl::unexpected(EnvVarProblem{EnvVarProblem::NotUtf8{}});
  return canonical;
}

}  // namespace

std::string EnvVarProblem::text() const {
  if (const auto* failed = std::get_if<CanonicalizeFailed>(&reason)) {
    return std::string(kRootVariable) + " could not be canonicalized: " + failed->error;
  }
  return std::string(kRootVariable) + " is not valid UTF-8 after canonicalization";
}

std::string ResolutionWarning::text() const {
  std::string out;
  if (env) out = env->text();
  if (data_dirs) {
    if (!out.empty()) out += "; ";
    out += data_dirs->text();
  }
  return out;
}

DataRootResolution resolve_data_root(const std::string& base_dir) {
  std::optional<EnvVarProblem> env_problem;
  if (auto from_env = root_from_environment()) {
    if (from_env->has_value()) return DataRootResolution{std::move(**from_env), std::nullopt};
    env_problem = std::move(from_env->error());
  }

  std::optional<DataDirsWarning> data_dirs_warning;
  std::optional<std::string> root;
  auto loaded = load_data_dirs_config(join_path(base_dir, "data_dirs.json"));
  if (!loaded) {
    data_dirs_warning = std::move(loaded.error());
  } else if (*loaded) {
    if (auto valid = validate_data_root(**loaded); valid) {
      root = std::move(**loaded);
    } else {
      data_dirs_warning = DataDirsWarning{DataDirsWarning::InvalidRoot{std::move(valid.error())}};
    }
  }

  DataRootResolution resolution;
  resolution.root = root ? std::move(*root) : join_path(base_dir, "data");
  if (env_problem || data_dirs_warning) {
    resolution.warning = ResolutionWarning{std::move(env_problem), std::move(data_dirs_warning)};
  }
  return resolution;
}

Result<std::string> app_data_root() {
  auto base = platform_base_dir();
  if (!base) return fail(base_dir_error_text(base.error()));
  DataRootResolution resolution = resolve_data_root(*base);
  if (resolution.warning) {
    // Nowhere left to report a failed write.
    static_cast<void>(
        write_all(STDERR_FILENO, "vamu-reporter: data directory resolution fell back: " +
                                     resolution.warning->text() + "\n"));
  }
  return std::move(resolution.root);
}

}  // namespace vamu
