#include <cstdio>
#include <span>

#include "minidump_writer/streams.h"

namespace vamu::minidump {

std::string json_string_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : texts[i]) {
      const auto u = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
          } else {
            out += c;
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
