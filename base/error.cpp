// Error chains and their printed forms.
#include "base/error.h"

#include <cstdio>
#include <cstring>

namespace vamu {

std::string Error::joined() const {
  std::string out;
  for (const auto& m : chain_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text (thread-safe; the monitor logs from two threads).
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

namespace {
// Continuation lines of a multi-line cause are indented to line up with its text.
std::string indent_lines(const std::string& text, const std::string& indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}
}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = "Error: " + error.message() + "\n";
  const auto causes = error.causes();
  if (!causes.empty()) {
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
      out += "    " + indent_lines(causes[0], "    ") + "\n";
    } else {
      for (std::size_t i = 0; i < causes.size(); ++i) {
        char index[32];
        std::snprintf(index, sizeof index, "%5zu: ", i);
        out += index + indent_lines(causes[i], "       ") + "\n";
      }
    }
  }
  return out;
}

}  // namespace vamu
