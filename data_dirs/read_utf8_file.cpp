// The bounded whole-file read of base/, plus the UTF-8 check.
#include "data_dirs/read_utf8_file.h"

#include "base/utf8.h"

namespace vamu {

FileResult<std::string> read_utf8_file(const std::string& path) {
  auto content = read_file(path, {kMaxSmallFileBytes, OverLimit::kFail});
  if (!content) return content;
  if (!utf8::is_valid(*content)) {
    return tl::unexpected<FileReadError>(FileReadError{0, "stream did not contain valid UTF-8"});
  }
  return content;
}

}  // namespace vamu
