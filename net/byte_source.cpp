// Generic reading operations built on ByteSource::read.
#include "net/byte_source.h"

namespace vamu {

Status ByteSource::read_exact(std::span<char> buffer) {
  // A read may return fewer bytes than asked, so the span shrinks until filled; an empty buffer
  // succeeds without reading.
  while (!buffer.empty()) {
    const std::size_t n = read(buffer);
    if (n == 0) return fail("failed to fill whole buffer");
    buffer = buffer.subspan(n);
  }
  return {};
}

std::size_t ByteSource::read_to_end(std::string& out) {
  // Text already in `out` is kept and not counted.
  const std::size_t start = out.size();
  char chunk[16384];
  while (const std::size_t n = read(chunk)) out.append(chunk, n);
  return out.size() - start;
}

}  // namespace vamu
