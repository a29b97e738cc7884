// Byte layout of the minidump upload body; the file name is written as it is.
#include "net/multipart.h"

#include <algorithm>
#include <cstring>

#include "net/gzip.h"

namespace vamu {

// Builds the two-part form body either whole in one string or piece by piece into the caller's
// buffers through MinidumpBodySource. In both forms the gzip member directly follows the head and
// the tail closes it, and one boundary constant ties the content type, the head and the tail
// together.
std::string multipart_content_type() {
  return "multipart/form-data; boundary=" + std::string(kMultipartBoundary);
}

std::string multipart_head(std::string_view event_json, std::string_view file_name) {
  const std::string boundary(kMultipartBoundary);
  std::string head;
  head.reserve(event_json.size() + file_name.size() + 256);
  head += "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"sentry\"\r\n\r\n";
  head += event_json;
  head += "\r\n";
  head += "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"";
  head += file_name;
  head += ".gz\"\r\n";
  head += "Content-Type: application/gzip\r\n\r\n";
  return head;
}

std::string_view multipart_tail() {
  // A literal, not a static string: no destructor runs at exit under a live worker.
  static constexpr std::string_view kTail = "\r\n------VamuReporterBoundary7x9k2m4p--\r\n";
  // The boundary starts at offset 4, after CRLF and the two delimiter dashes, so changing
  // kMultipartBoundary alone stops the build instead of leaving a tail that ends no part.
  static_assert(kTail.substr(4, kMultipartBoundary.size()) == kMultipartBoundary);
  return kTail;
}

Result<std::string> build_minidump_body(std::string_view event_json, std::string_view file_name,
                                        std::span<const char> dump) {
  std::string body = multipart_head(event_json, file_name);
  if (auto status = gzip_append(dump, body); !status) return fail(status.error());
  body += multipart_tail();
  return body;
}

std::size_t MinidumpBodySource::read(std::span<char> buffer) {
  std::size_t done = 0;
  const auto copy = [&](std::string_view piece, std::uint64_t from) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size() - from, buffer.size() - done));
    std::memcpy(buffer.data() + done, piece.data() + from, n);
    done += n;
  };
  const std::uint64_t dump_end = head_.size() + dump_.size();
  if (position_ < head_.size()) copy(head_, position_);
  // position_ stays put until the end of the call, so position_ + done is the current offset in
  // the body.
  while (done < buffer.size() && position_ + done >= head_.size() && position_ + done < dump_end) {
    const std::size_t n = dump_.read(buffer.subspan(done));
    if (n == 0) return 0;  // failed(): the member ended early
    done += n;
  }
  // One call may cross all pieces: a 10-byte head and a 20-byte member leave done at 30 here, and
  // the tail starts from 0.
  if (done < buffer.size() && position_ + done >= dump_end) {
    copy(multipart_tail(), position_ + done - dump_end);
  }
  position_ += done;
  return done;
}

}  // namespace vamu
