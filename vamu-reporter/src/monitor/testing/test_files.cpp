// Reading what the monitor's processes left behind.
#include "vamu-reporter/src/monitor/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace vamu::testing {
using namespace std::chrono_literals;

// Reads whole files and cuts them into lines, with log lines also checked against their time
// prefix. A missing file gives an empty string, hence no lines and no messages, so callers that
// need the file wait for its path first.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a line feed is kept, while "a\n" gives just "a".
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> logged_messages(const std::filesystem::path& log_file) {
  static const std::regex kLine(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z\] (.*)$)");
  std::vector<std::string> out;
  for (const auto& line : lines_of(read_file(log_file))) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    // A failed match leaves `m` empty, so the whole line is kept; group 1 is the fraction.
    out.push_back(m.size() > 2 ? m[2].str() : line);
  }
  return out;
}

bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::error_code ec;
  // With `ec`, a failing check counts as absent instead of throwing.
  while (!std::filesystem::exists(path, ec)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace vamu::testing
