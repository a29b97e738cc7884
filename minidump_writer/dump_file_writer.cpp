/*
 * Writes a snapshot out as a minidump in three steps: reserve zeroed room for the header and
 * directory, append the streams in plan order, then patch the real header and directory over that
 * room. The patch has to come last because a stream's location is known only once it is written. A
 * stream that fails costs only itself and leaves a soft error, but without the thread list or the
 * soft-errors stream the whole write fails.
 */
#include "minidump_writer/dump_file_writer.h"

#include <ctime>
#include <functional>
#include <string>

#include "minidump_writer/byte_buffer.h"
#include "minidump_writer/dump_layout.h"
#include "minidump_writer/minidump_format.h"
#include "minidump_writer/streams.h"

namespace vamu {
namespace {

// One stream to write; the function returns where the stream landed in the file.
struct StreamPlan {
  StreamType type;
  const char* name;  // for soft errors
  std::function<Result<Location>(StreamContext&)> write;
};

struct DirectoryEntry {
  StreamType type;
  Location location;
};

}  // namespace

Status write_dump_file(int fd, const ProcessSnapshot& snap) {
  // The inner lambda copies the member pointer, because the parameter is gone by the time the
  // stream is written. The snapshot is held by reference, which is enough as the plan lives only
  // during this call.
  const auto file = [&snap](const Result<std::string> ProcessSnapshot::*member) {
    return [&snap, member](StreamContext& ctx) { return write_file_stream(ctx, snap.*member); };
  };
  // Directory order; the soft-errors stream comes last and is written separately.
  const StreamPlan plan[] = {
      {StreamType::ThreadList, "thread list", write_thread_list},
      {StreamType::ModuleList, "module list", write_module_list},
      {StreamType::MemoryList, "memory list", write_memory_list},
      {StreamType::Exception, "exception", write_exception},
      {StreamType::SystemInfo, "system info", write_system_info},
      {StreamType::MemoryInfoList, "memory info list", write_memory_info_list},
      {StreamType::LinuxCpuInfo, "cpu info", file(&ProcessSnapshot::cpuinfo)},
      {StreamType::LinuxProcStatus, "process status", file(&ProcessSnapshot::status)},
      {StreamType::LinuxLsbRelease, "lsb release", file(&ProcessSnapshot::lsb_release)},
      {StreamType::LinuxCmdLine, "command line", file(&ProcessSnapshot::cmdline)},
      {StreamType::LinuxEnviron, "environment", file(&ProcessSnapshot::environment)},
      {StreamType::LinuxAuxv, "auxiliary vector", file(&ProcessSnapshot::auxv)},
      {StreamType::LinuxMaps, "memory maps", file(&ProcessSnapshot::maps)},
      {StreamType::LinuxDsoDebug, "dso debug", write_dso_debug},
      {StreamType::ProcessLimits, "process limits", file(&ProcessSnapshot::limits)},
      {StreamType::ThreadNames, "thread names", write_thread_names},
      {StreamType::HandleData, "handle data", write_handle_data},
  };
  // The extra one is the soft-errors stream: 17 + 1 = 18 entries.
  constexpr std::size_t kStreams = std::size(plan) + 1;

  DumpLayout layout(fd);
  const std::vector<std::uint8_t> head(kHeaderSize + kStreams * kDirectoryEntrySize, 0);
  if (auto at = layout.append(head); !at) return tl::unexpected(at.error());

  StreamContext ctx{layout, snap, {}, std::nullopt};
  // A copy, since the snapshot is const and failures below are added after its own.
  std::vector<std::string> soft_errors = snap.soft_errors;
  std::vector<DirectoryEntry> directory;
  for (const StreamPlan& s : plan) {
    auto at = s.write(ctx);
    if (!at) {
      if (s.type == StreamType::ThreadList) {
        return tl::unexpected(at.error().context("cannot write the thread list"));
      }
      soft_errors.push_back(std::string(s.name) + ": " + at.error().joined());
      // The empty entry keeps the directory at kStreams entries, so it fills exactly the room
      // reserved.
      directory.push_back({StreamType::Unused, {}});
      continue;
    }
    directory.push_back({s.type, *at});
  }
  // Must follow the loop, which may still add errors.
  auto soft = write_soft_errors(ctx, soft_errors);
  if (!soft) return tl::unexpected(soft.error());
  directory.push_back({StreamType::SoftErrors, *soft});

  // The fields come to 32 bytes of header and 12 for each entry, so 32 + 18 * 12 = 248 in all.
  ByteBuffer b(head.size());
  b.u32(kSignature);
  b.u32(kVersion);
  b.u32(static_cast<std::uint32_t>(directory.size()));
  b.u32(kHeaderSize);
  b.u32(0);  // checksum
  b.u32(static_cast<std::uint32_t>(std::time(nullptr)));
  b.u64(0);  // flags
  for (const DirectoryEntry& e : directory) {
    b.u32(static_cast<std::uint32_t>(e.type));
    b.u32(e.location.size);
    b.u32(e.location.rva);
  }
  layout.patch(0, b.view());
  return layout.finish();
}

}  // namespace vamu
