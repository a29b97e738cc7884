// How long the writer keeps a process frozen, and how large its dumps are: live targets
// of 1, 64 and 512 threads with 8 MiB (and, unless CI is set, 512 MiB) of touched heap,
// each dumped repeatedly. Prints the time and size per dump; not run by ctest.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash_server/protocol.h"
#include "minidump_writer/minidump_writer.h"
#include "minidump_writer/testing/test_processes.h"

namespace {

using vamu::minidump::testing::LiveTarget;
using vamu::minidump::testing::TempDir;

// Counted rounds; run() makes one more, round 0, and drops its time. With 15 sorted times the
// median is ms[15 / 2] = ms[7], seven on either side.
constexpr int kRounds = 15;

// Returns 0 or 1 instead of exiting, so main can add up the failures and still measure the
// remaining sizes.
int run(int threads, int heap_mib, const std::string& dir) {
  auto target = LiveTarget::start({LIVE_TARGET, threads, heap_mib, false});
  if (!target) {
    std::fprintf(stderr, "cannot start the target: %s\n", target.error().joined().c_str());
    return 1;
  }
  std::vector<double> ms;
  off_t size = 0;
  const std::string path = dir + "/bench.dmp";
  for (int round = 0; round <= kRounds; ++round) {
    auto body = target->request_dump();
    if (!body) {
      std::fprintf(stderr, "no dump request: %s\n", body.error().joined().c_str());
      return 1;
    }
    // Taken from the request itself, because write_minidump refuses a thread id that differs from
    // the body's.
    const auto tid = static_cast<pid_t>(vamu::ipc::get_u32(body->data() + vamu::ipc::kTidOffset));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto start = std::chrono::steady_clock::now();
    auto written = vamu::minidump::write_minidump(fd, target->pid(), tid, *body);
    const auto end = std::chrono::steady_clock::now();
    // The offset the writer leaves behind counts as the dump's size. Each round overwrites it, so
    // the printed row shows the last round's.
    size = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    // acknowledge() stands first so that the target gets its answer after a failed dump too; the
    // other order would short-circuit past it.
    if (!target->acknowledge() || !written) {
      std::fprintf(stderr, "dump failed: %s\n", written ? "" : written.error().joined().c_str());
      return 1;
    }
    if (round > 0) ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%4d threads, %4d MiB heap: median %7.2f ms (min %7.2f, max %7.2f), %8.1f KiB\n",
              threads, heap_mib, ms[ms.size() / 2], ms.front(), ms.back(),
              static_cast<double>(size) / 1024.0);
  std::fflush(stdout);
  return target->quit() ? 0 : 1;
}

}  // namespace

int main() {
  std::vector<int> heaps = {8};
  // Only the presence of CI counts, even with an empty value: it leaves three rows instead of six.
  if (std::getenv("CI") == nullptr) heaps.push_back(512);
  TempDir dir;
  std::printf("minidump writer: time the target is stopped and dump size, %d dumps each\n",
              kRounds);
  int failures = 0;
  for (int heap : heaps) {
    for (int threads : {1, 64, 512}) failures += run(threads, heap, dir.path());
  }
  return failures == 0 ? 0 : 1;
}
