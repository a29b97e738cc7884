// Component-wise check: repeated separators and "." components count for nothing.
#include "data_dirs/validate_data_root.h"

namespace vamu {

std::string DataRootError::text() const {
  switch (kind) {
    case Kind::NotAbsolute:
      return "data root is not an absolute path: " + path;
    case Kind::ParentComponent:
      return "data root contains `..` components: " + path;
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return path;
}

tl::expected<void, DataRootError> validate_data_root(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return tl::unexpected(DataRootError{DataRootError::Kind::NotAbsolute, std::string(path)});
  }
  std::size_t start = 0;
  // `start` may equal the size after a trailing slash; that last component is empty and passes.
  // For "/srv/.." the components are "", "srv" and "..", starting at 0, 1 and 5, and the third is
  // refused.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") {
      return tl::unexpected(DataRootError{DataRootError::Kind::ParentComponent, std::string(path)});
    }
    start = end + 1;
  }
  return {};
}

}  // namespace vamu
