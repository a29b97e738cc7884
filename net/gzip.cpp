// gzip through libdeflate, which compresses a whole buffer in one call and writes the
// header with modification time 0 and operating system 255.
#include "net/gzip.h"

#include <libdeflate.h>

#include <cerrno>
#include <memory>

namespace vamu {
namespace {

constexpr int kLevel = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

Status gzip_append(std::span<const char> data, std::string& out) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kLevel));
  if (!compressor) return fail(os_error_text(ENOMEM));
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor.get(), data.size());
  const std::size_t start = out.size();
  out.resize(start + bound);
  const std::size_t written = libdeflate_gzip_compress(compressor.get(), data.data(), data.size(),
                                                       out.data() + start, bound);
  if (written == 0) {
    out.resize(start);
    return fail("gzip compression failed: output does not fit");
  }
  out.resize(start + written);
  return {};
}

Result<std::string> gzip_compress(std::span<const char> data) {
  std::string out;
  if (auto status = gzip_append(data, out); !status) return fail(status.error());
  return out;
}

}  // namespace vamu
