#include <span>
#include <string_view>

#include "base/utf8.h"
#include "json/writer.h"
#include "minidump_writer/streams.h"

namespace vamu {

std::string json_string_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    // Invalid UTF-8 (a path, say) becomes U+FFFD so that the list stays valid JSON.
    json::append_quoted(out, utf8::lossy(texts[i]));
  }
  out += ']';
  return out;
}

Result<Location> write_soft_errors(StreamContext& ctx, const std::vector<std::string>& errors) {
  const std::string json = json_string_list(errors);
  return ctx.layout.append(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

}  // namespace vamu
