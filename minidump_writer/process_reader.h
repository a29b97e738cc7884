// Reads a crashed process into a ProcessSnapshot: stops all its threads, takes their
// registers and stacks, its mappings, modules, dynamic-linker list and /proc files, and
// lets the threads go again before returning, whatever happened.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "base/error.h"
#include "minidump_writer/dump_options.h"
#include "minidump_writer/process_snapshot.h"
#include "minidump_writer/stack_capture.h"

namespace vamu {

// Bounds on what one dump reads.
struct ReaderLimits {
  std::size_t max_threads = 1024;  // the crashing thread is always among them
  std::size_t max_modules = 2048;
  std::size_t max_mappings = 65536;
  StackLimits stacks;
  std::size_t max_file_bytes = 8 * 1024 * 1024;
  std::size_t max_open_files = 4096;
  std::chrono::milliseconds stop_timeout{2000};
  // Longest wait for one read of the process's memory; past it no more memory is read.
  std::chrono::milliseconds read_deadline{5000};
};

// The crashing thread as its signal handler saw it.
struct CrashingThread {
  pid_t tid = 0;
  CrashSignal signal;
  GeneralRegisters registers;
  FxsaveArea fxsave{};
  // Where the handler's context keeps that FXSAVE image in the process; 0 when unknown.
  std::uint64_t fxsave_address = 0;
};

class ProcessReader {
 public:
  explicit ProcessReader(pid_t pid, ReaderLimits limits = {}) : pid_(pid), limits_(limits) {}

  // Reads the process. Returns an error when /proc describes another pid namespace than this
  // process's, the crashing thread is not a thread of the process, the process cannot be
  // stopped or its memory map read, the request's signal frame cannot be read, it runs another
  // program than when it asked (its image differs from `options.image_at_request`, else from
  // the one when called, or the request's signal frame is not in its memory), or it is killed
  // or exits before the reading is done (a thread held from the stop on has left it): a dump
  // never lacks threads that died during it. Parts that cannot be read otherwise are
  // recorded in the snapshot (as the reason, or among its soft errors): memory the process
  // provides itself (userfaultfd) is never read, and after a read that outlives
  // `read_deadline` no more memory is read.
  Result<ProcessSnapshot> read(const CrashingThread& crashing, const DumpOptions& options = {});

 private:
  pid_t pid_;
  ReaderLimits limits_;
};

}  // namespace vamu
