#include "minidump_writer/process_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>
#include <utility>

#include "minidump_writer/dso_debug_reader.h"
#include "minidump_writer/elf_image.h"
#include "minidump_writer/proc_files.h"
#include "minidump_writer/process_memory.h"
#include "minidump_writer/stack_capture.h"
#include "minidump_writer/system_details.h"
#include "minidump_writer/thread_registers.h"
#include "minidump_writer/thread_stopper.h"

namespace vamu {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

bool same_file(const Mapping& a, const Mapping& b) {
  return a.inode == b.inode && a.device == b.device && a.path == b.path;
}

// What one file's image start holds, read once however often the file is mapped.
struct ImageFacts {
  bool elf = false;
  Result<ElfImage> image = ElfImage{};
};

// ELF images among the mappings: a file (or the vDSO) mapped from offset 0 that starts
// with the ELF magic, extended over the later mappings of the same file up to its next
// mapping from offset 0. Each mapping is looked at by one image at most, and each file
// read once, so a file mapped thousands of times costs no more than as many other files.
std::vector<Module> find_modules(ProcessMemory& memory, const std::vector<Mapping>& mappings,
                                 std::size_t max_modules, std::vector<std::string>& soft_errors) {
  std::vector<Module> modules;
  std::map<std::tuple<std::string_view, std::uint64_t, std::string_view>, ImageFacts> files;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    // Without memory reads no image can be recognised; the memory's notes say why.
    if (memory.given_up()) break;
    const Mapping& m = mappings[i];
    const bool vdso = m.path == "[vdso]";
    if (m.offset != 0 || !m.readable || m.path.empty() || (!vdso && m.inode == 0)) continue;
    auto [at, fresh] = files.try_emplace({m.device, m.inode, m.path});
    ImageFacts& facts = at->second;
    if (fresh) {
      facts.elf = is_elf_at(memory, m.start);
      if (facts.elf) facts.image = read_elf_image(memory, m.start);
    }
    if (!facts.elf) continue;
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
        if (n.offset == 0) break;  // the file mapped once more: another image
        end = n.end;
      } else if (n.inode != 0 || !n.path.empty()) {
        break;  // anonymous gaps and .bss may sit between an image's segments
      }
    }
    mod.size = end - mod.base;
    mod.path = vdso ? "linux-gate.so" : m.path;
    if (mod.path.ends_with(kDeletedSuffix))
      mod.path.resize(mod.path.size() - kDeletedSuffix.size());
    if (facts.image) {
      mod.build_id = facts.image->build_id;
    } else if (fresh) {
      soft_errors.push_back("cannot read the ELF headers of " + mod.path + ": " +
                            facts.image.error().message());
    }
    modules.push_back(std::move(mod));
  }
  return modules;
}

std::string trim_newline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}

// Whether the process still has a thread that has not exited. Its main thread alone says
// little: after pthread_exit it stays a zombie while the other threads run on.
bool process_alive(pid_t pid, pid_t known_thread) {
  if (thread_alive(pid, pid) || (known_thread != pid && thread_alive(pid, known_thread))) {
    return true;
  }
  auto tasks = list_tasks(pid);
  if (!tasks) return false;
  return std::any_of(tasks->begin(), tasks->end(), [pid](pid_t t) { return thread_alive(pid, t); });
}

// Why a held process came apart during its dump: a kill ended it, or another program took
// its place (exec, which ends every other thread first). Waits a little for the one or the
// other to show; threads of ours must be let go before, for a killed process to end.
std::string lost_reason(pid_t pid, pid_t tid, const std::optional<ImageIdentity>& requested) {
  const std::string process = "process " + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (!process_alive(pid, tid)) return process + " exited while it was being dumped";
    // The program the process runs now, read through its main thread: the exec'ing thread
    // takes the process id.
    const auto now = read_image_identity(pid, pid);
    if (requested && now && *now != *requested) {
      return process + " started another program (exec) after its crash request";
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return process + " exited while it was being dumped";
    }
    ::usleep(1000);
  }
}

// Bytes 464 to 511 of an FXSAVE image are left to software (the kernel keeps its own marks
// there): a handler need not copy them, and they are no part of a comparison.
constexpr std::size_t kFxsaveArchitecturalBytes = 464;

// Whether the request's registers lie outside the process's memory: its instruction pointer in
// no executable mapping and its stack pointer neither in a mapping nor in the guard gap below
// one. A crash of this program cannot leave both so.
bool registers_outside(const std::vector<Mapping>& mappings, const GeneralRegisters& regs) {
  if (const Mapping* code = find_mapping(mappings, regs.rip); code && code->executable) {
    return false;
  }
  if (find_mapping(mappings, regs.rsp) != nullptr) return false;
  const Mapping* above = mapping_above(mappings, regs.rsp);
  return above == nullptr || above->start - regs.rsp > kStackGuardGap + kRedZone;
}

// Whether the signal frame the request was copied from shows that the process runs another
// program now: the frame stays put while the handler waits for its answer, so its
// architectural part must be there as the request holds it. A frame that cannot be read is
// evidence of an exec only when the request's registers are outside this memory too;
// otherwise the read's error is returned.
Result<bool> frame_shows_exec(ProcessMemory& memory, const std::vector<Mapping>& mappings,
                              const CrashingThread& crashing) {
  if (crashing.fxsave_address == 0) return false;  // nothing to compare
  FxsaveArea found{};
  if (auto read = memory.read_exact(crashing.fxsave_address, found); !read) {
    if (registers_outside(mappings, crashing.registers)) return true;
    return tl::unexpected(read.error().context("the crash request's signal frame cannot be read"));
  }
  return !std::equal(found.begin(), found.begin() + kFxsaveArchitecturalBytes,
                     crashing.fxsave.begin());
}

}  // namespace

Result<ProcessSnapshot> ProcessReader::read(const CrashingThread& crashing,
                                            const DumpOptions& options) {
  const auto reached = [&options](DumpStep step) {
    if (options.at_step) options.at_step(step);
  };
  reached(DumpStep::Started);
  const std::string process = "process " + std::to_string(pid_);
  if (pid_ <= 0) return fail("the process id " + std::to_string(pid_) + " is not valid");
  if (pid_ == ::getpid()) return fail("a process cannot dump itself");
  // Every file below is found by the process id: in another pid namespace's /proc that id
  // names another process.
  if (auto own = check_proc_pid_namespace(); !own) {
    return fail(process + " cannot be dumped: " + own.error().message());
  }
  const pid_t tid = crashing.tid;
  if (tid <= 0) return fail("the thread id " + std::to_string(tid) + " is not valid");
  if (::access(task_path(pid_, tid, "").c_str(), F_OK) != 0) {
    if (::access(proc_path(pid_, "").c_str(), F_OK) != 0) return fail(process + " does not exist");
    return fail("thread " + std::to_string(tid) + " is not a thread of " + process);
  }
  // The program the request came from; compared again once the process is stopped.
  const std::optional<ImageIdentity> requested =
      options.image_at_request ? options.image_at_request : read_image_identity(pid_, tid);
  const std::string exec_reason =
      process + " started another program (exec) after its crash request";

  ProcessSnapshot snap;
  snap.pid = pid_;
  snap.crashing_tid = tid;
  snap.signal = crashing.signal;

  // Nothing but the process's own state is read while it is stopped; machine facts come
  // before the request or once it runs again.
  ThreadStopper stopper(pid_, limits_.stop_timeout);
  if (auto s = stopper.stop_first(tid); !s) {
    // A process on its way out refuses to be attached; say so rather than why ptrace failed.
    if (!process_alive(pid_, tid)) return fail(process + " exited before it could be dumped");
    const auto now = read_image_identity(pid_, pid_);
    if (requested && now && *now != *requested) return fail(exec_reason);
    return tl::unexpected(s.error());
  }
  // From here the crashing thread is held: should it leave its stop, the process was killed
  // or ran another program, and the dump is given up with the reason.
  const auto lost = [&]() -> Result<ProcessSnapshot> {
    stopper.resume_all();
    return fail(lost_reason(pid_, tid, requested));
  };
  reached(DumpStep::CrashingThreadHeld);
  if (auto s = stopper.stop_others(limits_.max_threads, snap.soft_errors,
                                   [&] { reached(DumpStep::ThreadsListed); });
      !s) {
    if (!stopper.holds(tid)) return lost();
    return tl::unexpected(s.error());
  }
  reached(DumpStep::ThreadsHeld);
  if (!stopper.holds(tid)) return lost();
  const std::optional<ImageIdentity> now = read_image_identity(pid_, tid);
  if (!stopper.holds(tid)) return lost();
  if (requested && now && *now != *requested) return fail(exec_reason);

  // Files that need the process's memory are read through the crashing thread, which
  // answers even when the main thread has ended.
  auto maps = read_proc_file(task_path(pid_, tid, "maps"), limits_.max_file_bytes);
  if (!maps) {
    if (!stopper.holds(tid)) return lost();
    return tl::unexpected(maps.error().context("cannot read the memory map of " + process));
  }
  snap.mappings = parse_maps(*maps);
  if (snap.mappings.size() > limits_.max_mappings) {
    snap.mappings.resize(limits_.max_mappings);
    snap.soft_errors.push_back("memory regions beyond the first " +
                               std::to_string(limits_.max_mappings) + " were left out");
  }
  snap.maps = std::move(*maps);

  ProcessMemory memory(tid, limits_.read_deadline);
  if (auto served = read_self_served_regions(pid_, tid); served) {
    memory.never_read(std::move(*served));
  } else {
    snap.soft_errors.push_back(served.error().message());
  }
  // The image alone does not tell a program from itself executed again where the layout is
  // not randomised, nor a request noted only after the exec: the registers must belong to
  // this memory.
  auto exec = frame_shows_exec(memory, snap.mappings, crashing);
  if (!exec || *exec) {
    if (!stopper.holds(tid)) return lost();
    if (!exec) return fail(exec.error().joined());
    return fail(exec_reason);
  }

  const std::vector<pid_t> stopped = stopper.stopped();
  for (pid_t t : stopped) {
    ThreadSnapshot th;
    th.tid = t;
    auto regs = read_thread_registers(t);
    if (regs && !*regs) return lost();  // a held thread left its stop
    if (t == tid) {
      // The handler's context is the moment of the crash; ptrace sees the handler.
      th.registers = crashing.registers;
      th.fxsave = crashing.fxsave;
      if (regs) {
        th.registers.ds = (*regs)->general.ds;
        th.registers.es = (*regs)->general.es;
        th.registers.fs_base = (*regs)->general.fs_base;
        th.registers.gs_base = (*regs)->general.gs_base;
      }
    } else if (!regs) {
      snap.soft_errors.push_back(regs.error().message());
      continue;
    } else {
      th.registers = (*regs)->general;
      th.fxsave = (*regs)->fxsave;
    }
    auto comm = read_proc_file(task_path(pid_, t, "comm"), 64);
    if (comm) th.name = trim_newline(std::move(*comm));
    snap.threads.push_back(std::move(th));
  }
  // Where each stack lies is known only once every thread's stack pointer is.
  std::vector<StackThread> stack_threads;
  for (const ThreadSnapshot& th : snap.threads) stack_threads.push_back({th.tid, th.registers.rsp});
  const std::vector<StackRange> stacks =
      plan_stack_captures(snap.mappings, stack_threads, limits_.stacks, snap.soft_errors);
  for (std::size_t i = 0; i < snap.threads.size(); ++i) {
    ThreadSnapshot& th = snap.threads[i];
    th.stack.address = th.registers.rsp;
    if (stacks[i].size > 0) {
      auto bytes = memory.read(stacks[i].address, stacks[i].size);
      if (bytes) {
        th.stack = {stacks[i].address, std::move(*bytes)};
      } else {
        snap.soft_errors.push_back("the stack of thread " + std::to_string(th.tid) +
                                   " cannot be read: " + bytes.error().message());
      }
    }
    if (th.tid == tid) reached(DumpStep::CrashingThreadRead);
  }
  reached(DumpStep::ThreadsRead);

  snap.modules = find_modules(memory, snap.mappings, limits_.max_modules, snap.soft_errors);
  snap.status = read_proc_file(proc_path(pid_, "status"), limits_.max_file_bytes);
  snap.cmdline = read_proc_file(task_path(pid_, tid, "cmdline"), limits_.max_file_bytes);
  snap.environment = read_proc_file(task_path(pid_, tid, "environ"), limits_.max_file_bytes);
  snap.auxv = read_proc_file(task_path(pid_, tid, "auxv"), limits_.max_file_bytes);
  snap.limits = read_proc_file(proc_path(pid_, "limits"), limits_.max_file_bytes);
  if (snap.auxv) {
    snap.dso_debug = read_dso_debug(memory, *snap.auxv, limits_.max_modules);
  } else {
    snap.dso_debug = tl::unexpected(snap.auxv.error());
  }
  snap.open_files = list_open_files(pid_, tid, limits_.max_open_files);
  snap.soft_errors.insert(snap.soft_errors.end(), memory.left_out().begin(),
                          memory.left_out().end());

  // Whatever was read after a kill or an exec is not the process as it crashed.
  if (!stopper.holds(tid)) return lost();
  stopper.resume_all();
  if (options.timings != nullptr) {
    *options.timings = DumpTimings{stopper.first_stopped_at(), stopper.released_at()};
  }

  MachineFacts machine =
      options.machine != nullptr ? *options.machine : read_machine_facts(limits_.max_file_bytes);
  snap.system = std::move(machine.system);
  snap.cpuinfo = std::move(machine.cpuinfo);
  snap.lsb_release = std::move(machine.lsb_release);
  return snap;
}

}  // namespace vamu
