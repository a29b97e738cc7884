#include <cstdio>
#include <span>
#include <string_view>

#include "minidump_writer/streams.h"
#include "minidump_writer/utf8.h"

namespace vamu::minidump {

std::string json_string_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    const std::string_view text = texts[i];
    for (std::size_t at = 0; at < text.size();) {
      // Invalid UTF-8 (a path, say) becomes U+FFFD so that the list stays valid JSON.
      const char32_t cp = decode_utf8(text, at);
      switch (cp) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (cp < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
          } else {
            append_utf8(out, cp);
          }
      }
    }
    out += '"';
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
