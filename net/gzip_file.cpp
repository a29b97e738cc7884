// gzip through zlib's stream interface, which takes its input in pieces; libdeflate (gzip.cpp)
// needs the whole input at once.
#include "net/gzip_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_io.h"

namespace vamu {
namespace {

constexpr int kLevel = 6;
// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own zlib
// framing.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr int kMemLevel = 8;
// Both passes feed the compressor the same pieces into the same room, so they make the same
// bytes.
constexpr std::size_t kInputPiece = 64 * 1024;
constexpr std::size_t kOutputPiece = 64 * 1024;

Error compressor_error() { return Error("gzip compression failed"); }

}  // namespace

// Lives on the heap behind a unique_ptr so that its address survives a move of GzipFile: zlib's
// state points back at the z_stream and at the header, and pending_ is a view into output.
struct GzipFile::Encoder {
  z_stream stream{};
  gz_header header{};
  bool initialised = false;
  // Set once read() has returned 0. Bytes of the last short piece may still wait in
  // stream.avail_in, so this alone does not mean that the compressor has had everything.
  bool input_ended = false;
  bool finished = false;
  std::vector<char> input = std::vector<char>(kInputPiece);
  std::vector<char> output = std::vector<char>(kOutputPiece);

  ~Encoder() {
    if (initialised) deflateEnd(&stream);
  }
};

GzipFile::GzipFile(UniqueFd fd) : fd_(std::move(fd)), encoder_(std::make_unique<Encoder>()) {}
GzipFile::GzipFile(GzipFile&&) noexcept = default;
GzipFile& GzipFile::operator=(GzipFile&&) noexcept = default;
GzipFile::~GzipFile() = default;

// Begins a member from scratch. The first call sets zlib up; the second, made by measure() before
// the real reading, resets the same stream and so keeps its level and its memory.
Status GzipFile::start() {
  Encoder& e = *encoder_;
  if (!e.initialised) {
    if (deflateInit2(&e.stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail(compressor_error());
    }
    e.initialised = true;
  } else if (deflateReset(&e.stream) != Z_OK) {
    return fail(compressor_error());
  }
  e.header = gz_header{};
  // Without a header of our own zlib would write the system it was built for. It has to be set
  // before the first deflate() of each pass.
  e.header.os = 255;
  if (deflateSetHeader(&e.stream, &e.header) != Z_OK) return fail(compressor_error());
  e.stream.avail_in = 0;
  e.input_ended = false;
  e.finished = false;
  return {};
}

// Fills the output buffer completely unless the member ends first, so a short piece is the last.
// The returned view is overwritten by the next call.
Result<std::span<const char>> GzipFile::next_piece() {
  Encoder& e = *encoder_;
  z_stream& z = e.stream;
  z.next_out = reinterpret_cast<Bytef*>(e.output.data());
  z.avail_out = static_cast<uInt>(e.output.size());
  while (z.avail_out > 0 && !e.finished) {
    if (z.avail_in == 0 && !e.input_ended) {
      // A whole piece unless the file ends, whatever one read gives.
      std::size_t got = 0;
      while (got < e.input.size()) {
        const ssize_t n = retry_eintr(
            [&] { return ::read(fd_.get(), e.input.data() + got, e.input.size() - got); });
        if (n < 0) return fail(os_error_text(errno));
        if (n == 0) {
          e.input_ended = true;
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      z.next_in = reinterpret_cast<Bytef*>(e.input.data());
      z.avail_in = static_cast<uInt>(got);
    }
    // Z_FINISH may be given only when no input will follow. A file of 100000 bytes is read as
    // 65536 and then 34464, the latter with input_ended set; those go in with Z_NO_FLUSH, and the
    // turn after, with avail_in at 0, finishes.
    const int rc = deflate(&z, e.input_ended && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      e.finished = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(compressor_error());
    }
  }
  return std::span<const char>(e.output.data(), e.output.size() - z.avail_out);
}

Result<GzipFile> GzipFile::measure(UniqueFd fd) {
  GzipFile file(std::move(fd));
  struct stat st {};
  // Remembered because the descriptor may not stand at the start of the file; the second pass
  // returns here. On a pipe lseek gives -1, which rules that pass out.
  file.start_ = ::lseek(file.fd_.get(), 0, SEEK_CUR);
  const bool again = ::fstat(file.fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && file.start_ >= 0;
  if (!again) file.kept_.emplace();
  if (auto s = file.start(); !s) return tl::unexpected(s.error());
  for (;;) {
    auto piece = file.next_piece();
    if (!piece) return tl::unexpected(piece.error());
    if (piece->empty()) break;
    file.size_ += piece->size();
    if (file.kept_) file.kept_->append(piece->data(), piece->size());
  }
  if (file.kept_) {
    file.fd_.reset();
    file.encoder_.reset();
    return file;
  }
  if (::lseek(file.fd_.get(), file.start_, SEEK_SET) < 0) return fail(os_error_text(errno));
  if (auto s = file.start(); !s) return tl::unexpected(s.error());
  return file;
}

std::size_t GzipFile::read(std::span<char> buffer) {
  if (error_ || buffer.empty()) return 0;
  if (kept_) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - position_));
    std::memcpy(buffer.data(), kept_->data() + position_, n);
    position_ += n;
    return n;
  }
  if (pending_.empty() && position_ < size_) {
    auto piece = next_piece();
    if (!piece) {
      error_ = piece.error();
      return 0;
    }
    pending_ = *piece;
  }
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>({buffer.size(), pending_.size(), size_ - position_}));
  std::memcpy(buffer.data(), pending_.data(), n);
  pending_ = pending_.subspan(n);
  position_ += n;
  // The member must come out as long as it was measured: one that ends early, or has more
  // to give once the measured length is out, fails.
  bool changed = n == 0 && position_ < size_;
  // All measured bytes are out, yet the stream may not have reported its end, for example when the
  // last bytes exactly filled the output. One more piece tells: empty is a proper end, anything
  // else means that the file grew.
  if (position_ == size_) {
    changed = !pending_.empty();
    if (!changed && !encoder_->finished) {
      auto piece = next_piece();
      changed = !piece || !piece->empty();
    }
  }
  if (changed) {
    error_ = Error("the file changed while it was compressed");
    // Bytes just copied into the buffer are not reported, so the caller receives fewer than size()
    // even when position_ has reached it.
    return 0;
  }
  return n;
}

}  // namespace vamu
