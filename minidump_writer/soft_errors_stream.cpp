#include <span>
#include <string_view>

#include "base/utf8.h"
#include "json/writer.h"
#include "minidump_writer/streams.h"
#include "minidump_writer/utf8.h"

namespace vamu::minidump {

std::string json_string_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    // Invalid UTF-8 (a path, say) becomes U+FFFD so that the list stays valid JSON.
    text.clear();
    for (std::size_t at = 0; at < texts[i].size();) utf8::append(text, decode_utf8(texts[i], at));
    json::append_quoted(out, text);
  }
  out += ']';
  return out;
}

Result<Location> write_soft_errors(StreamContext& ctx, const std::vector<std::string>& errors) {
  const std::string json = json_string_list(errors);
  return ctx.layout.append(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

}  // namespace vamu::minidump
