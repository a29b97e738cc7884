#include "minidump_writer/process_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "minidump_writer/dso_debug_reader.h"
#include "minidump_writer/elf_image.h"
#include "minidump_writer/proc_files.h"
#include "minidump_writer/process_memory.h"
#include "minidump_writer/system_details.h"
#include "minidump_writer/thread_registers.h"
#include "minidump_writer/thread_stopper.h"

namespace vamu::minidump {
namespace {

constexpr std::uint64_t kRedZone = 128;
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The mapping that contains `address`, or nullptr. `mappings` is sorted by address.
const Mapping* find_mapping(const std::vector<Mapping>& mappings, std::uint64_t address) {
  auto it = std::upper_bound(mappings.begin(), mappings.end(), address,
                             [](std::uint64_t a, const Mapping& m) { return a < m.start; });
  if (it == mappings.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

// The used part of a thread's stack: from the stack pointer less the red zone to the top
// of the stack's mapping, at most `max_bytes`.
MemoryBlock capture_stack(ProcessMemory& memory, const std::vector<Mapping>& mappings, pid_t tid,
                          std::uint64_t sp, std::size_t max_bytes,
                          std::vector<std::string>& soft_errors) {
  MemoryBlock block{sp, {}};
  const Mapping* m = find_mapping(mappings, sp);
  if (m == nullptr) {
    soft_errors.push_back("the stack pointer " + address_text(sp) + " of thread " +
                          std::to_string(tid) + " is not in mapped memory");
    return block;
  }
  std::uint64_t low = sp - std::min(kRedZone, sp - m->start);
  if (!m->readable) {
    // An overflowed stack points into its guard page: take the stack just above it.
    const Mapping* above = find_mapping(mappings, m->end);
    if (above == nullptr || !above->readable) {
      soft_errors.push_back("the stack pointer " + address_text(sp) + " of thread " +
                            std::to_string(tid) + " is in unreadable memory");
      return block;
    }
    m = above;
    low = m->start;
  }
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(m->end - low, max_bytes));
  auto bytes = memory.read(low, size);
  if (!bytes) {
    soft_errors.push_back("the stack of thread " + std::to_string(tid) +
                          " cannot be read: " + bytes.error().message());
    return block;
  }
  block.address = low;
  block.bytes = std::move(*bytes);
  return block;
}

bool same_file(const Mapping& a, const Mapping& b) {
  return a.inode == b.inode && a.device == b.device && a.path == b.path;
}

// ELF images among the mappings: a file (or the vDSO) mapped from offset 0 that starts
// with the ELF magic, extended over the later mappings of the same file.
std::vector<Module> find_modules(ProcessMemory& memory, const std::vector<Mapping>& mappings,
                                 std::size_t max_modules, std::vector<std::string>& soft_errors) {
  std::vector<Module> modules;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const Mapping& m = mappings[i];
    const bool vdso = m.path == "[vdso]";
    if (m.offset != 0 || !m.readable || m.path.empty() || (!vdso && m.inode == 0)) continue;
    if (!is_elf_at(memory, m.start)) continue;
    if (modules.size() >= max_modules) {
      soft_errors.push_back("modules beyond the first " + std::to_string(max_modules) +
                            " were left out");
      break;
    }
    Module mod;
    mod.base = m.start;
    std::uint64_t end = m.end;
    for (std::size_t j = i + 1; j < mappings.size(); ++j) {
      const Mapping& n = mappings[j];
      if (same_file(n, m)) {
        end = n.end;
      } else if (n.inode != 0 || !n.path.empty()) {
        break;  // anonymous gaps and .bss may sit between an image's segments
      }
    }
    mod.size = end - mod.base;
    mod.path = vdso ? "linux-gate.so" : m.path;
    if (mod.path.ends_with(kDeletedSuffix))
      mod.path.resize(mod.path.size() - kDeletedSuffix.size());
    auto image = read_elf_image(memory, m.start);
    if (image) {
      mod.build_id = std::move(image->build_id);
    } else {
      soft_errors.push_back("cannot read the ELF headers of " + mod.path + ": " +
                            image.error().message());
    }
    modules.push_back(std::move(mod));
  }
  return modules;
}

std::string trim_newline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}

// Whether the process still exists and has not exited (a zombie has).
bool process_alive(pid_t pid) {
  auto stat = read_proc_file(proc_path(pid, "stat"), 4096);
  if (!stat) return false;
  const std::size_t paren = stat->rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat->size()) return false;
  const char state = (*stat)[paren + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace

Result<ProcessSnapshot> ProcessReader::read(const CrashingThread& crashing) {
  const std::string process = "process " + std::to_string(pid_);
  if (pid_ <= 0) return fail("the process id " + std::to_string(pid_) + " is not valid");
  if (pid_ == ::getpid()) return fail("a process cannot dump itself");
  const pid_t tid = crashing.tid;
  if (tid <= 0) return fail("the thread id " + std::to_string(tid) + " is not valid");
  if (::access(proc_path(pid_, "task/" + std::to_string(tid)).c_str(), F_OK) != 0) {
    if (::access(proc_path(pid_, "").c_str(), F_OK) != 0) return fail(process + " does not exist");
    return fail("thread " + std::to_string(tid) + " is not a thread of " + process);
  }

  ProcessSnapshot snap;
  snap.pid = pid_;
  snap.crashing_tid = tid;
  snap.signal = crashing.signal;
  // Machine-wide facts first, so the target is stopped for as short a time as possible.
  snap.system = read_system_details();
  snap.cpuinfo = read_proc_file("/proc/cpuinfo", limits_.max_file_bytes);
  snap.lsb_release = read_proc_file("/etc/lsb-release", limits_.max_file_bytes);
  if (!snap.lsb_release) {
    auto os = read_proc_file("/etc/os-release", limits_.max_file_bytes);
    if (os) snap.lsb_release = std::move(os);
  }

  ThreadStopper stopper(pid_, limits_.stop_timeout);
  if (auto s = stopper.stop_all(tid, limits_.max_threads, snap.soft_errors); !s) {
    // A process on its way out refuses to be attached; say so rather than why ptrace failed.
    if (!process_alive(pid_)) return fail(process + " exited before it could be dumped");
    return tl::unexpected(s.error());
  }

  auto maps = read_proc_file(proc_path(pid_, "maps"), limits_.max_file_bytes);
  if (!maps)
    return tl::unexpected(maps.error().context("cannot read the memory map of " + process));
  snap.mappings = parse_maps(*maps);
  if (snap.mappings.size() > limits_.max_mappings) {
    snap.mappings.resize(limits_.max_mappings);
    snap.soft_errors.push_back("memory regions beyond the first " +
                               std::to_string(limits_.max_mappings) + " were left out");
  }
  snap.maps = std::move(*maps);

  ProcessMemory memory(pid_);
  const std::vector<pid_t> stopped = stopper.stopped();
  for (pid_t t : stopped) {
    ThreadSnapshot th;
    th.tid = t;
    auto regs = read_thread_registers(t);
    if (t == tid) {
      // The handler's context is the moment of the crash; ptrace sees the handler.
      th.registers = crashing.registers;
      th.fxsave = crashing.fxsave;
      if (regs && *regs) {
        th.registers.ds = (*regs)->general.ds;
        th.registers.es = (*regs)->general.es;
        th.registers.fs_base = (*regs)->general.fs_base;
        th.registers.gs_base = (*regs)->general.gs_base;
      } else if (regs) {
        if (!process_alive(pid_)) return fail(process + " exited while it was being dumped");
        return fail("thread " + std::to_string(t) + " of " + process +
                    " exited while it was being dumped");
      }
    } else if (!regs) {
      snap.soft_errors.push_back(regs.error().message());
      continue;
    } else if (!*regs) {
      stopper.forget(t);  // the thread has left
      continue;
    } else {
      th.registers = (*regs)->general;
      th.fxsave = (*regs)->fxsave;
    }
    auto comm = read_proc_file(proc_path(pid_, "task/" + std::to_string(t) + "/comm"), 64);
    if (comm) th.name = trim_newline(std::move(*comm));
    th.stack = capture_stack(memory, snap.mappings, t, th.registers.rsp, limits_.max_stack_bytes,
                             snap.soft_errors);
    snap.threads.push_back(std::move(th));
  }

  snap.modules = find_modules(memory, snap.mappings, limits_.max_modules, snap.soft_errors);
  snap.status = read_proc_file(proc_path(pid_, "status"), limits_.max_file_bytes);
  snap.cmdline = read_proc_file(proc_path(pid_, "cmdline"), limits_.max_file_bytes);
  snap.environment = read_proc_file(proc_path(pid_, "environ"), limits_.max_file_bytes);
  snap.auxv = read_proc_file(proc_path(pid_, "auxv"), limits_.max_file_bytes);
  snap.limits = read_proc_file(proc_path(pid_, "limits"), limits_.max_file_bytes);
  if (snap.auxv) {
    snap.dso_debug = read_dso_debug(memory, *snap.auxv, limits_.max_modules);
  } else {
    snap.dso_debug = tl::unexpected(snap.auxv.error());
  }
  snap.open_files = list_open_files(pid_, limits_.max_open_files);

  if (!process_alive(pid_)) return fail(process + " exited while it was being dumped");
  stopper.resume_all();
  return snap;
}

}  // namespace vamu::minidump
