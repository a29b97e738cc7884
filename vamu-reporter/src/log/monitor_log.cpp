// The root is resolved for every message, so a root created or moved while the process
// runs is used from the next message on (and a fallback warning is printed each time).
#include "vamu-reporter/src/log/monitor_log.h"

#include <string>

#include "data_dirs/data_layout.h"
#include "data_dirs/data_root.h"
#include "data_dirs/platform_base_dir.h"
#include "vamu-reporter/src/log/log_line.h"
#include "vamu-reporter/src/log/stderr_write.h"

namespace vamu {

void monitor_log(std::string_view message) {
  auto root = app_data_root();
  if (!root) {
    std::string line = "vamu-reporter monitor: ";
    line += message;
    line += " (monitor log unavailable: " + root.error().joined() + ")\n";
    write_stderr(line);
    return;
  }
  append_log_line(data_file_path(*root, DataFileKind::MonitorLog), message);
}

namespace {
constexpr const char* kLogPrefix = "vamu-reporter monitor: ";  // as append_log_line writes
constexpr const char* kNoRootPrefix = "vamu-reporter: ";
}  // namespace

void window_log(std::string_view message) {
  auto root = app_data_root();
  if (!root) {
    std::string line = kNoRootPrefix;
    line += message;
    line += '\n';
    write_stderr(line);
    return;
  }
  append_log_line(data_file_path(*root, DataFileKind::MonitorLog), message);
}

WindowLogTarget window_log_target() {
  auto base = platform_base_dir();
  if (!base) return {std::nullopt, kNoRootPrefix};
  return {data_file_path(resolve_data_root(*base).root, DataFileKind::MonitorLog), kLogPrefix};
}

}  // namespace vamu
