// Test support: the monitor test executable doubles as the report window. The monitor
// starts the running executable with "--show", so a test that runs the handler in-process
// sees its window start as a second copy of the test executable, which records what it was
// given (arguments, descriptors, standard streams, directory, environment) into a file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vamu::testing {

// The environment variable naming the record file; the fake window writes nothing without it.
inline constexpr const char* kFakeWindowRecordEnv = "VAMU_TEST_FAKE_WINDOW_RECORD";
// When set, the fake window waits to be killed after writing its record.
inline constexpr const char* kFakeWindowHoldEnv = "VAMU_TEST_FAKE_WINDOW_HOLD";

// What one fake window saw.
struct FakeWindowRecord {
  std::vector<std::string> args;  // without argv[0]
  std::string exe;                // argv[0]
  std::vector<int> open_fds;
  std::vector<std::string> std_streams;  // "dev:ino" of fds 0, 1 and 2
  std::string cwd;
  std::string marker_env;       // value of VAMU_TEST_MARKER
  std::string blocked_signals;  // SigBlk of its /proc status, as the kernel prints it
  std::string ignored_signals;  // SigIgn of its /proc status, as the kernel prints it
  long long soft_descriptor_limit = -1;
  int pid = 0;
};

// Runs the fake window when argv asks for window mode ("--show" first); returns its exit
// status, or -1 when argv is not a window start.
int run_fake_window_if_asked(int argc, char** argv);

// Reads a record file written by a fake window; empty args when it cannot be read.
FakeWindowRecord read_fake_window_record(const std::filesystem::path& path);

// "dev:ino" of an open descriptor, as the fake window records its standard streams.
std::string fd_identity(int fd);

}  // namespace vamu::testing
