// What the crash-dump server calls while it runs: the handler interface, the handler's
// answer on whether the loop goes on, and the dump file the handler opens for a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "crash_server/crash_server_error.h"

namespace vamu {

// The answer of on_client_connected, on_dump_written and on_client_disconnected.
enum class LoopControl : std::uint8_t { Leave = 0, Continue = 1 };

// An open, writable dump file and its path. Owns the descriptor; closes it when destroyed.
class DumpFile {
 public:
  // Takes ownership of `fd`.
  DumpFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // Closes the file now; later calls do nothing.
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
};

// Called by the server, on the server's thread, one operation at a time.
class CrashServerHandler {
 public:
  virtual ~CrashServerHandler() = default;

  // Opens the file the next dump goes into. On an error (its text is not used) no dump is
  // made; the request is acknowledged and the connection dropped.
  virtual Result<DumpFile> open_dump_file() = 0;
  // After the writer ran: the file it wrote, or the `Writer` error.
  virtual LoopControl on_dump_written(tl::expected<DumpFile, CrashServerError> dump) = 0;
  // A plain user message: its user kind and payload.
  virtual void on_user_message(std::uint32_t user_kind, std::vector<std::uint8_t> payload) = 0;
  // An acknowledged user message; returns the result byte sent back to the client.
  virtual std::uint8_t on_acked_message(std::uint32_t user_kind,
                                        std::vector<std::uint8_t> payload) = 0;
  // A buffer for the next message body; the server sizes it.
  virtual std::vector<std::uint8_t> alloc_message_buffer() = 0;
  // A connection was accepted; `open_connections` counts it.
  virtual LoopControl on_client_connected(std::size_t open_connections) = 0;
  // A connection was dropped; `open_connections` are still open.
  virtual LoopControl on_client_disconnected(std::size_t open_connections) = 0;
  // Accepting a connection failed (out of descriptors, say): the `IoError` with the system's
  // text. Told once per run, however often it fails again; the server goes on serving.
  virtual void on_accept_failed(const CrashServerError& /*error*/) {}
};

}  // namespace vamu
