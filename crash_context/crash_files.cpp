// Writing, replacing and reading crash-context files.
#include "crash_context/crash_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/overwrite_file.h"
#include "base/private_file.h"
#include "base/temp_file.h"
#include "crash_context/crash_context_json.h"
#include "crash_context/private_dir.h"

namespace vamu {

namespace {

constexpr std::string_view kDirName = "vamu-crash-reporter";

// Writes the text to a new, exclusively created file beside `name` in `dir` (its name
// starts with the replacement path and ends with random characters) and renames it over
// `name`. An entry found in the directory is never opened or written through.
Status replace_in_dir(int dir, const std::filesystem::path& name, std::string_view text,
                      std::size_t hold) {
  const std::string prefix = replacement_path(name).string() + ".";
  auto replaced = replace_file_at(dir, name.string(), prefix, text, 0666, hold);
  if (!replaced && hold > 0 && (replaced.error() == ENOSPC || replaced.error() == EDQUOT)) {
    // A disk with room for the text but not for what it holds beyond: the collecting version
    // still goes out (the window follows it), and its outcome is written over it in place when
    // it fits there.
    replaced = replace_file_at(dir, name.string(), prefix, text, 0666, 0);
  }
  if (!replaced) return fail(os_error(replaced.error()));
  return {};
}

// Creates and checks one candidate crash-context directory.
OpenedDir prepare_dir(const std::filesystem::path& dir) {
  if (auto made = create_private_dirs(dir); !made) {
    return OpenedDir{DirCheck::Failed, UniqueFd(), std::move(made).error()};
  }
  return open_own_dir(dir, /*tighten=*/true);
}

}  // namespace

std::filesystem::path temp_dir() {
  // An empty value would put the reports in whatever the working directory is.
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? std::filesystem::path(tmp)
                                          : std::filesystem::path("/tmp");
}

std::string_view crash_mode_file_name(CrashMode mode) {
  switch (mode) {
    case CrashMode::Crash:
      return "crash";
    case CrashMode::Panic:
      return "panic";
    case CrashMode::ShutdownTimeout:
      break;
  }
  return "shutdown-timeout";
}

std::filesystem::path replacement_path(const std::filesystem::path& target) {
  std::filesystem::path out = target;
  out.replace_extension(".json.tmp");
  return out;
}

Result<std::filesystem::path> write_temp_crash_context(const CrashContext& context,
                                                       std::vector<std::string>* passed_over) {
  const std::filesystem::path base = temp_dir();
  const std::string own = std::string(kDirName) + "-" + std::to_string(::geteuid());
  const std::string name =
      std::string(crash_mode_file_name(context.mode)) + "-" + std::to_string(::getpid()) + ".json";
  const std::string text = serialize_crash_context(context);
  // Only a collecting version is rewritten later, with its outcome.
  const std::size_t hold = context.state == CrashState::Collecting ? kOutcomeRoom : 0;
  std::vector<std::string> notes;
  // Tries one directory; false, with the reason noted, when the context could not land there.
  auto try_dir = [&](const std::filesystem::path& dir, OpenedDir opened) {
    if (opened.check != DirCheck::Ok) {
      const std::string why = opened.error.joined();
      notes.push_back(why.starts_with(dir.string() + " ") ? why : dir.string() + ": " + why);
      return false;
    }
    const Status written = replace_in_dir(opened.fd.get(), name, text, hold);
    if (!written) notes.push_back((dir / name).string() + ": " + written.error().joined());
    return written.has_value();
  };
  auto done = [&](const std::filesystem::path& dir) {
    if (passed_over != nullptr) *passed_over = std::move(notes);
    return dir / name;
  };

  // The shared name first, then one of our own beside it (another user may have made, or
  // planted something at, the shared one).
  for (const std::filesystem::path& dir : {base / kDirName, base / own}) {
    if (try_dir(dir, prepare_dir(dir))) return done(dir);
  }
  // Neither could take the file: a fresh directory nobody else can have touched, in the
  // temporary directory, else in the user's runtime directory.
  std::vector<std::filesystem::path> parents{base};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    parents.emplace_back(runtime);
  }
  for (const auto& parent : parents) {
    const std::string pattern = (parent / (own + "-XXXXXX")).string();
    std::string templ = pattern;
    if (::mkdtemp(templ.data()) == nullptr) {
      notes.push_back(pattern + ": " + os_error_text(errno));
      continue;
    }
    const std::filesystem::path dir = templ;
    if (try_dir(dir, open_own_dir(dir, /*tighten=*/true))) return done(dir);
    // Nothing of ours is in it (a failed write removes its file): leave no debris.
    ::rmdir(dir.c_str());
  }
  std::string all;
  for (const auto& note : notes) all += (all.empty() ? "" : "; ") + note;
  if (passed_over != nullptr) *passed_over = std::move(notes);
  return fail(std::move(all));
}

Status write_crash_context(const CrashContext& context, const std::filesystem::path& target) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(os_error(EISDIR));
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  OpenedDir opened = open_own_dir(dir, /*tighten=*/false);
  if (opened.check != DirCheck::Ok) return fail(std::move(opened.error));
  const std::string text = serialize_crash_context(context);
  const std::string prefix = replacement_path(name).string() + ".";
  auto replaced = replace_file_at(opened.fd.get(), name.string(), prefix, text, 0666);
  if (replaced) return {};
  // Room for the report but not for a second copy of it beside the first: the window would
  // wait for the outcome for ever, so the one copy is written over instead.
  if ((replaced.error() == ENOSPC || replaced.error() == EDQUOT) &&
      overwrite_file_at(opened.fd.get(), name.string(), text, kMaxCrashContextBytes)) {
    return {};
  }
  return fail(os_error(replaced.error()));
}

Result<CrashContext> read_crash_context(const std::filesystem::path& path) {
  auto bytes = read_private_file(path.string(), {kMaxCrashContextBytes, OverLimit::kFail});
  if (!bytes) return fail(to_error(bytes.error()));
  return parse_crash_context(*bytes);
}

}  // namespace vamu
