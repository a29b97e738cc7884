// The minidump upload: measure the compressed dump, build the head, then one POST whose body
// is compressed from the file as it is sent.
#include "vamu-reporter/src/upload/minidump_upload.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "net/gzip_file.h"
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

// The dump is uploaded whole whatever its size, in a bounded amount of memory: compressed
// once here to learn the length of the body, and again from the file as it is sent. The open
// may wait (the dump may come through a pipe, whose member is then kept in memory).
Result<GzipFile> measure_dump(const std::string& path) {
  UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return fail(os_error_text(errno));
  return GzipFile::measure(std::move(fd));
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
  auto dump = measure_dump(*context.dump_path);
  if (!dump) return fail(dump.error());
  const std::string event_json = build_event_json(context, event_id, cpu_context());
  auto body = std::make_unique<MinidumpBodySource>(
      multipart_head(event_json, dump_part_file_name(*context.dump_path)), std::move(*dump));
  const std::uint64_t body_size = body->size();
  progress.bytes_total->store(body_size);
  if (cancelled(cancel)) return fail("cancelled");
  if (!progress.phase->store(UploadPhase::uploading())) {
    detail::stop_thread("phase mutex poisoned");
  }
  ProgressReader reader(std::move(body), body_size, progress.bytes_sent);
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
