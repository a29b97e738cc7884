// Helpers of the network and upload tests: shell commands and the WHATWG URL parser built into
// Node.js as an independent reference; temporary directories and files from the shared support.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace vamu::testing {

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
};
// Runs `command` through /bin/sh and collects its standard output.
CommandResult run_command(const std::string& command);

// Node's `new URL(input).href` for each input, absent where Node throws.
std::vector<std::optional<std::string>> node_url_hrefs(const std::vector<std::string>& inputs);

// One part of a multipart/form-data body, as Python's email parser splits it.
struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string payload;
};
// Splits `body` with Python's standard MIME parser; throws when it cannot.
std::vector<MultipartPart> split_multipart(std::string_view content_type, std::string_view body);

// Decompresses a gzip member with zlib; throws when the data is not a complete member.
std::string gunzip(std::string_view data);

std::string hex_encode(std::string_view bytes);
std::string hex_decode(std::string_view hex);

}  // namespace vamu::testing
