// The process the dump benchmark freezes again and again: THREADS threads in all, the main
// one stopped in its dump signal's handler for good (as a crashed thread waits for the
// monitor), the others idle. Its handler writes the crash request body to BODY_FILE (written
// whole, then renamed into place), so that a dumper started afterwards can use it.
//
// Rules for the signal handler: async-signal-safe calls only, no allocation, no locks.
//
// Usage: bench_target BODY_FILE THREADS [REGIONS [FILE_MAPS]]
//   REGIONS anonymous memory regions of one page (kept apart by alternating protections),
//   FILE_MAPS mappings of one small file.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "minidump_writer/testing/target_request.h"

namespace {

std::uint8_t g_body[vamu::ipc::kCrashRequestBodySize];
char g_tmp_path[4096];
char g_path[4096];

void on_dump_request(int signo, siginfo_t* info, void* context) {
  vamu::testing::fill_crash_request_body(g_body, signo, info, context);
  const int fd = open(g_tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, g_body, sizeof g_body) != static_cast<ssize_t>(sizeof g_body)) _exit(1);
  close(fd);
  rename(g_tmp_path, g_path);
  for (;;) pause();
}

void* idle_worker(void*) {
  for (;;) pause();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_target BODY_FILE THREADS [REGIONS [FILE_MAPS]]\n");
    return 2;
  }
  snprintf(g_path, sizeof g_path, "%s", argv[1]);
  snprintf(g_tmp_path, sizeof g_tmp_path, "%s.tmp", argv[1]);
  const int threads = std::atoi(argv[2]);
  const int regions = argc > 3 ? std::atoi(argv[3]) : 0;
  const int file_maps = argc > 4 ? std::atoi(argv[4]) : 0;
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);

  for (int i = 0; i < regions; ++i) {
    if (mmap(nullptr, 4096, i % 2 ? PROT_READ : PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
             -1, 0) == MAP_FAILED) {
      return 1;
    }
  }
  if (file_maps > 0) {
    const int fd = memfd_create("bench_target_file", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return 1;
    for (int i = 0; i < file_maps; ++i) {
      if (mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) return 1;
    }
  }
  for (int i = 1; i < threads; ++i) {
    pthread_t t;
    if (pthread_create(&t, nullptr, idle_worker, nullptr) != 0) return 1;
    pthread_setname_np(t, ("worker-" + std::to_string(i)).c_str());
  }
  vamu::testing::handle_dump_signal(on_dump_request);
  raise(SIGUSR1);
  return 1;  // the handler never returns
}
