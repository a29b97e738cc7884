/*
 * Takes a dump through three stages, parsing the request, reading the process into a snapshot and
 * writing that snapshot out, and turns the first failure into one error text.
 */
#include "minidump_writer/minidump_writer.h"

#include <string>

#include "minidump_writer/crash_request.h"
#include "minidump_writer/dump_file_writer.h"
#include "minidump_writer/process_reader.h"

namespace vamu {

Status write_minidump(int fd, pid_t pid, pid_t tid,
                      std::span<const std::uint8_t> crash_request_body,
                      const DumpOptions& options) {
  auto request = parse_crash_request(crash_request_body);
  if (!request) return fail(request.error().joined());
  // Checked before the process is read: registers from the body would otherwise be paired with
  // another thread's memory.
  if (request->pid != pid || request->tid != tid) {
    return fail("the crash request describes thread " + std::to_string(request->tid) +
                " of process " + std::to_string(request->pid) + ", not thread " +
                std::to_string(tid) + " of process " + std::to_string(pid));
  }
  const CrashingThread crashing{tid, request->signal, request->registers, request->fxsave,
                                request->fxsave_address};
  auto snapshot = ProcessReader(pid).read(crashing, options);
  if (!snapshot) return fail(snapshot.error().joined());
  // The file is first handed over here, so a failed read leaves it untouched.
  if (auto written = write_dump_file(fd, *snapshot); !written) {
    return fail(written.error().context("cannot write the minidump").joined());
  }
  return {};
}

}  // namespace vamu
