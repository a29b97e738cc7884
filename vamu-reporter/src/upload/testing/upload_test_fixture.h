// Shared set-up of the upload tests that talk to the local server: a dump file in a
// temporary directory, a report pointing at it and at the server, no proxy variables.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "crash_context/crash_context.h"
#include "net/testing/test_http_server.h"
#include "net/testing/test_support.h"

namespace vamu::testing {

class UploadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
    dump_ = std::string("MDMP") + std::string(100000, '\0');
    for (std::size_t i = 4; i < dump_.size(); i += 13) dump_[i] = static_cast<char>(i * 7);
    dump_path_ = dir_.file("20240501-100000.dmp");
    write_file(dump_path_, dump_);
  }

  // A report of `mode` whose DSN points at `port` with key "key" and project 42.
  CrashContext context_for(std::uint16_t port, CrashMode mode = CrashMode::Crash) const {
    CrashContext c;
    c.mode = mode;
    c.message = "boom";
    c.machine_id = "machine-1";
    c.app_path = "/opt/vamu/vamu";
    c.app_version = "1.4.2";
    c.telemetry_enabled = true;
    c.dump_path = dump_path_;
    c.dsn = "http://key@127.0.0.1:" + std::to_string(port) + "/42";
    c.timestamp = "2024-05-01T10:00:00Z";
    return c;
  }

  static std::string endpoint(std::uint16_t port, const char* kind = "minidump") {
    return "http://127.0.0.1:" + std::to_string(port) + "/api/42/" + kind + "/?sentry_key=key";
  }

  // A named pipe in the temporary directory: an upload that reads it as its dump waits there
  // until a writer has opened it, written and closed it.
  std::string make_dump_pipe() const {
    const std::string path = dir_.file("pipe.dmp");
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }

  // Opens the pipe for writing once a reader has opened it; -1 when none came within 10 s.
  static int open_pipe_writer(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        return fd;
      }
      if (errno != ENXIO) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

  // Writes the whole dump into the pipe and closes it.
  void write_dump_and_close(int fd) const {
    std::size_t done = 0;
    while (done < dump_.size()) {
      const ssize_t n = write(fd, dump_.data() + done, dump_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  }

  TempDir dir_;
  std::string dump_;
  std::string dump_path_;
};

}  // namespace vamu::testing
