// Atomic replacement of a file that another process reads: the new content goes into an
// exclusive temporary file with a random name in the same directory, which is flushed and
// renamed over the target, so a reader sees the whole old file or the whole new one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/temp_file.h"
#include "base/unique_fd.h"

namespace vamu {

class AtomicFileReplacement {
 public:
  // Creates the target's missing parent directories (mode 0777 less the umask), opens the
  // parent, creates "." + name + "." + suffix exclusively (mode 0666 less the umask; a name
  // that exists already is drawn again) and, when a regular file is at the target, gives
  // the temporary file its permission bits, owner and group. Fails with the system error.
  static Result<AtomicFileReplacement> begin(const std::string& target,
                                             const SuffixSource& suffixes = random_temp_suffix);

  // Writes all of `bytes` to the temporary file; fails with the system error.
  Status write(std::string_view bytes);

  // Flushes the temporary file, renames it over the target and flushes the directory.
  // Fails with the system error; the target is then unchanged unless the rename was done.
  Status commit();

  // The temporary file's name inside the target's directory.
  const std::string& temp_name() const { return temp_name_; }

  AtomicFileReplacement(AtomicFileReplacement&& other) noexcept;
  AtomicFileReplacement& operator=(AtomicFileReplacement&&) = delete;
  AtomicFileReplacement(const AtomicFileReplacement&) = delete;
  AtomicFileReplacement& operator=(const AtomicFileReplacement&) = delete;
  // A replacement that was not committed removes its temporary file.
  ~AtomicFileReplacement();

 private:
  AtomicFileReplacement() = default;
  void discard();

  UniqueFd dir_;
  UniqueFd file_;
  std::string target_name_;
  std::string temp_name_;
  bool pending_ = false;  // the temporary file exists and is ours to remove
};

}  // namespace vamu
