// The minidump upload: read, compress, build, then one streamed POST.
#include "vamu-reporter/src/upload/minidump_upload.h"

#include <fcntl.h>

#include <cerrno>

#include "base/file_io.h"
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

namespace vamu {
namespace {

// The dump is uploaded whole whatever its size: only memory bounds it. The open may wait
// (the dump may come through a pipe); a file that grows while it is read is read on.
Result<std::string> read_whole_file(const std::string& path) {
  const UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return fail(os_error_text(errno));
  auto data = read_fd(fd.get(), {std::string().max_size(), OverLimit::kFail});
  if (!data) return fail(std::move(data.error().text));
  return std::move(*data);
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
    auto built = build_minidump_body(event_json, dump_part_file_name(*context.dump_path), *dump);
    if (!built) return fail(built.error());
    body = std::move(*built);
  }
  progress.bytes_total->store(body.size());
  if (cancelled(cancel)) return fail("cancelled");
  if (!progress.phase->store(UploadPhase::uploading())) {
    detail::stop_thread("phase mutex poisoned");
  }
  ProgressReader reader(std::move(body), progress.bytes_sent);
  auto endpoint = dsn_endpoint(context.dsn, kMinidumpKind);
  if (!endpoint) return fail(endpoint.error());
  auto client = HttpClient::create({.timeout = timeout});
  if (!client) return fail(client.error());
  auto status = client->post(*endpoint, multipart_content_type(), reader, reader.size());
  if (!status) return fail(status.error());
  if (*status < 200 || *status > 299) {
    return fail("upload failed with status " + status_display(*status));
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

}  // namespace vamu
