// Thread stops of the upload worker.
#include "vamu-reporter/src/upload/worker_stop.h"

#include <cstdio>
#include <string>

#include "base/fatal.h"

namespace vamu::upload::detail {
namespace {
thread_local bool t_is_upload_worker = false;

std::string_view relative_source(std::string_view file) {
  const std::size_t at = file.rfind("vamu-reporter/");
  return at == std::string_view::npos ? file : file.substr(at);
}
}  // namespace

void mark_upload_worker_thread() { t_is_upload_worker = true; }

void stop_thread(std::string_view message, std::source_location where) {
  if (!t_is_upload_worker) fatal_stop(message, where);
  const std::string report = "thread '<unnamed>' panicked at " +
                             std::string(relative_source(where.file_name())) + ":" +
                             std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                             ":\n" + std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  throw WorkerStop{};
}

}  // namespace vamu::upload::detail
