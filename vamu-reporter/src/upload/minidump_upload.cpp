// The minidump upload: read, compress, build, then one streamed POST.
#include "vamu-reporter/src/upload/minidump_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/multipart.h"
#include "net/progress_reader.h"
#include "vamu-reporter/src/upload/cpu_context.h"
#include "vamu-reporter/src/upload/endpoint.h"
#include "vamu-reporter/src/upload/event.h"
#include "vamu-reporter/src/upload/event_id.h"
#include "vamu-reporter/src/upload/utf8_text.h"
#include "vamu-reporter/src/upload/worker_stop.h"

namespace vamu::upload {
namespace {

// The whole file in one buffer sized from fstat; a file that grows meanwhile is read on.
Result<std::string> read_whole_file(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  std::string data(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  std::size_t filled = 0;
  char chunk[1 << 16];
  for (;;) {
    const bool into_data = filled < data.size();
    const ssize_t n = into_data ? ::read(fd.get(), data.data() + filled, data.size() - filled)
                                : ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    if (!into_data) data.append(chunk, static_cast<std::size_t>(n));
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return data;
}

bool cancelled(const CancelReceiver& cancel) { return cancel.poll() == CancelPoll::Cancelled; }

}  // namespace

std::string dump_part_file_name(std::string_view dump_path) {
  while (dump_path.size() > 1 && dump_path.ends_with('/')) dump_path.remove_suffix(1);
  const std::size_t slash = dump_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? dump_path : dump_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return "crash.dmp";
  return std::string(name);
}

Status upload_minidump(const CrashContext& context, std::string_view event_id,
                       const UploadProgress& progress, const CancelReceiver& cancel,
                       std::optional<std::chrono::milliseconds> timeout) {
  if (cancelled(cancel)) return fail("cancelled");
  if (!context.dump_path) return fail("no dump path");
  std::string body;
  {
    auto dump = read_whole_file(*context.dump_path);
    if (!dump) return fail(dump.error());
    const std::string event_json = build_event_json(context, event_id, cpu_context());
    // The dump is compressed straight into the body, so no separate compressed copy is
    // held next to it.
    auto built =
        net::build_minidump_body(event_json, dump_part_file_name(*context.dump_path), *dump);
    if (!built) return fail(built.error());
    body = std::move(*built);
  }
  progress.bytes_total->store(body.size());
  if (cancelled(cancel)) return fail("cancelled");
  if (!progress.phase->store(UploadPhase::uploading())) {
    detail::stop_thread("phase mutex poisoned");
  }
  net::ProgressReader reader(std::move(body), progress.bytes_sent);
  auto endpoint = dsn_endpoint(context.dsn, kMinidumpKind);
  if (!endpoint) return fail(endpoint.error());
  auto client = net::HttpClient::create({.timeout = timeout});
  if (!client) return fail(client.error());
  auto status = client->post(*endpoint, net::multipart_content_type(), reader, reader.size());
  if (!status) return fail(status.error());
  if (*status < 200 || *status > 299) {
    return fail("upload failed with status " + net::status_display(*status));
  }
  return {};
}

Result<std::string> upload_shutdown_timeout(const CrashContext& context) {
  std::string event_id = new_event_id();
  const UploadProgress progress = UploadProgress::fresh();
  // The sender stays alive and silent until the upload has ended.
  auto [sender, receiver] = make_cancel_channel();
  auto status =
      upload_minidump(context, event_id, progress, receiver, kShutdownTimeoutUploadTimeout);
  if (!status) return fail(status.error());
  return event_id;
}

}  // namespace vamu::upload
