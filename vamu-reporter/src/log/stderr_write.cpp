// Unbuffered writes to descriptor 2: no stdio buffer, so nothing waits for a flush.
#include "vamu-reporter/src/log/stderr_write.h"

#include <unistd.h>

#include "base/file_io.h"

namespace vamu {

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

}  // namespace vamu
