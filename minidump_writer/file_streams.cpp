/*
 * Appends gathered text byte for byte as one stream; a failed gathering passes its error on
 * instead.
 */
#include <span>

#include "minidump_writer/streams.h"

namespace vamu {

Result<Location> write_file_stream(StreamContext& ctx, const Result<std::string>& content) {
  if (!content) return tl::unexpected(content.error());
  return ctx.layout.append(
      std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
}

}  // namespace vamu
