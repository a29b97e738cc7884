// Test support for the monitor's tests: reading what its processes left in files (outputs,
// monitor.log), and waiting for a file to appear. The processes themselves are started with
// test_support/child_process.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vamu::testing {

// Reads a whole file; empty when it cannot be read (a file that was never written).
std::string read_file(const std::filesystem::path& path);

// The lines of `text` without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// The messages of a monitor.log file, each line's "[RFC 3339 time] " prefix checked (a
// line without it fails the test) and removed; empty when there is no file.
std::vector<std::string> logged_messages(const std::filesystem::path& log_file);

// Waits until `path` exists, up to `timeout`; returns whether it does.
bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds timeout);

}  // namespace vamu::testing
