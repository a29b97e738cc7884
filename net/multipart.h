// The multipart/form-data body of a minidump upload: the event JSON as the field "sentry"
// and the gzip-compressed dump as the file field "upload_file_minidump".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/byte_source.h"
#include "net/gzip_file.h"

namespace vamu {

inline constexpr std::string_view kMultipartBoundary = "----VamuReporterBoundary7x9k2m4p";

// "multipart/form-data; boundary=" and the boundary.
std::string multipart_content_type();

// The body up to the first byte of the compressed dump.
std::string multipart_head(std::string_view event_json, std::string_view file_name);
// The bytes after the compressed dump.
std::string_view multipart_tail();

// The whole body: head, the gzip member of `dump` (compressed straight into the body) and
// tail. Fails with the compressor's error text.
Result<std::string> build_minidump_body(std::string_view event_json, std::string_view file_name,
                                        std::span<const char> dump);

// The body read piece by piece: the head, the gzip member of the dump file as it is made
// again from the file, and the tail; size() bytes in all. It fails (ends early) when the
// file no longer gives the member it was measured with.
class MinidumpBodySource final : public ByteSource {
 public:
  MinidumpBodySource(std::string head, GzipFile dump)
      : head_(std::move(head)), dump_(std::move(dump)) {}

  std::uint64_t size() const { return head_.size() + dump_.size() + multipart_tail().size(); }
  std::size_t read(std::span<char> buffer) override;
  bool failed() const override { return dump_.failed(); }

 private:
  std::string head_;
  GzipFile dump_;
  std::uint64_t position_ = 0;  // within head, member and tail
};

}  // namespace vamu
