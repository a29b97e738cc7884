// Thread stops of the upload worker.
#include "vamu-reporter/src/upload/worker_stop.h"

#include <cstdio>
#include <string>

#include "base/fatal.h"

namespace vamu::detail {
namespace {
thread_local bool t_is_upload_worker = false;
}  // namespace

void mark_upload_worker_thread() { t_is_upload_worker = true; }

void stop_thread(std::string_view message, std::source_location where) {
  if (!t_is_upload_worker) fatal_stop(message, where);
  // The worker thread is never named.
  const std::string report = format_fatal_report("<unnamed>", message, where);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  throw WorkerStop{};
}

}  // namespace vamu::detail
