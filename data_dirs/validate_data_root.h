// The check a data root named in data_dirs.json must pass: an absolute path without
// ".." components, so the pointer file cannot lead the program somewhere relative.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vamu {

struct DataRootError {
  enum class Kind : std::uint8_t { NotAbsolute, ParentComponent };
  Kind kind;
  std::string path;  // the offending text

  // "data root is not an absolute path: <path>" or
  // "data root contains `..` components: <path>".
  std::string text() const;
  bool operator==(const DataRootError&) const = default;
};

// Succeeds for an absolute path with no ".." component (a name that merely contains dots
// and a single "." pass); otherwise fails with NotAbsolute or ParentComponent.
tl::expected<void, DataRootError> validate_data_root(std::string_view path);

}  // namespace vamu
