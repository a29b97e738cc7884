// Writing, replacing and reading crash-context files.
#include "crash_context/crash_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "crash_context/crash_context_json.h"
#include "crash_context/private_dir.h"

namespace vamu {

namespace {

constexpr std::string_view kDirName = "vamu-crash-reporter";

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the text to the replacement file beside `name` in `dir` and renames it over `name`.
Status replace_in_dir(int dir, const std::filesystem::path& name, std::string_view text) {
  const std::filesystem::path tmp = replacement_path(name);
  const int fd =
      ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  Status written = write_all(fd, text);
  if (::close(fd) != 0 && written) written = fail(os_error(errno));
  if (!written) {
    // The target is untouched; the partial replacement file is of no use to anyone.
    ::unlinkat(dir, tmp.c_str(), 0);
    return written;
  }
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail(os_error(errno));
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
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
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

Result<std::filesystem::path> write_temp_crash_context(const CrashContext& context) {
  const std::filesystem::path base = temp_dir();
  std::filesystem::path dir = base / kDirName;
  OpenedDir opened = prepare_dir(dir);
  if (opened.check == DirCheck::Foreign) {
    // Another user's monitor made the shared directory first: use one of our own beside it.
    dir = base / (std::string(kDirName) + "-" + std::to_string(::geteuid()));
    opened = prepare_dir(dir);
  }
  if (opened.check != DirCheck::Ok) return fail(std::move(opened.error));
  const std::string name =
      std::string(crash_mode_file_name(context.mode)) + "-" + std::to_string(::getpid()) + ".json";
  if (auto s = replace_in_dir(opened.fd.get(), name, serialize_crash_context(context)); !s) {
    return fail(std::move(s).error());
  }
  return dir / name;
}

Status write_crash_context(const CrashContext& context, const std::filesystem::path& target) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(os_error(EISDIR));
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  OpenedDir opened = open_own_dir(dir, /*tighten=*/false);
  if (opened.check != DirCheck::Ok) return fail(std::move(opened.error));
  return replace_in_dir(opened.fd.get(), name, serialize_crash_context(context));
}

Result<CrashContext> read_crash_context(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int errnum = errno;
      ::close(fd);
      return fail(os_error(errnum));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_crash_context(bytes);
}

}  // namespace vamu
