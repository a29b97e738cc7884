// The interface through which the HTTP client pulls a request body. Only `read` carries
// logic of its own; the other operations are built on it, so every byte is counted there.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "base/error.h"

namespace vamu {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Copies the next bytes into `buffer` and returns their count; 0 at the end.
  virtual std::size_t read(std::span<char> buffer) = 0;
  // Whether the source ended because it failed rather than because it was done, so that a
  // body cut short is never sent as if it were whole.
  virtual bool failed() const { return false; }

  // Fills `buffer` completely; fails with "failed to fill whole buffer" when the source
  // ends first.
  Status read_exact(std::span<char> buffer);
  // Appends everything that is left to `out` and returns the count.
  std::size_t read_to_end(std::string& out);
};

}  // namespace vamu
