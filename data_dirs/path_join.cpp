// Path joining: the separator rule of the platform's path type.
#include "data_dirs/path_join.h"

namespace vamu {

std::string join_path(std::string_view left, std::string_view right) {
  if (!right.empty() && right.front() == '/') return std::string(right);
  std::string out(left);
  if (!out.empty() && out.back() != '/') out += '/';
  out += right;
  return out;
}

}  // namespace vamu
