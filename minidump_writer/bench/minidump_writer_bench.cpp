// Dumps one live process once, from a fresh process (cold, as the monitor dumps), and says
// how long the process was frozen and how long the whole write took. As in the monitor, the
// machine facts are read and the program image noted before the timed call.
//
// Usage: minidump_writer_bench --pid PID --tid TID --out FILE --request BODY_FILE
//   BODY_FILE holds the 1616-byte crash request body thread TID sent (see bench_target).
// Prints: dump pid=PID threads=N stopped_ms=X whole_ms=Y bytes=Z
//   stopped: from the first thread seen stopped to the last let go; whole: the write call.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "minidump_writer/minidump_writer.h"
#include "minidump_writer/testing/minidump_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int usage() {
  std::fprintf(stderr,
               "usage: minidump_writer_bench --pid PID --tid TID --out FILE --request BODY_FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0, tid = 0;
  std::string out, request;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--pid") {
      pid = static_cast<pid_t>(std::atoi(argv[i + 1]));
    } else if (a == "--tid") {
      tid = static_cast<pid_t>(std::atoi(argv[i + 1]));
    } else if (a == "--out") {
      out = argv[i + 1];
    } else if (a == "--request") {
      request = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (pid <= 0 || tid <= 0 || out.empty() || request.empty()) return usage();
  auto body = vamu::read_file(request, {4096, vamu::OverLimit::kFail});
  if (!body) {
    std::fprintf(stderr, "cannot read %s: %s\n", request.c_str(), body.error().text.c_str());
    return 1;
  }
  ::unlink(out.c_str());  // a fresh file, as the floor writes
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("minidump_writer_bench: open");
    return 1;
  }

  const vamu::MachineFacts machine = vamu::read_machine_facts();
  vamu::DumpTimings timings;
  vamu::DumpOptions options;
  options.machine = &machine;
  options.image_at_request = vamu::read_image_identity(pid, tid);
  options.timings = &timings;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());

  const auto start = Clock::now();
  auto written = vamu::write_minidump(fd, pid, tid, bytes, options);
  const auto end = Clock::now();
  const off_t size = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  if (!written) {
    std::fprintf(stderr, "dump failed: %s\n", written.error().joined().c_str());
    return 1;
  }
  std::size_t threads = 0;
  if (auto dump = vamu::testing::MinidumpFile::load(out)) {
    if (auto list = dump->threads()) threads = list->size();
  }
  std::printf("dump pid=%d threads=%zu stopped_ms=%.3f whole_ms=%.3f bytes=%lld\n", pid, threads,
              ms(timings.first_stopped, timings.released), ms(start, end),
              static_cast<long long>(size));
  return 0;
}
