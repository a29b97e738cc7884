// The writer against real processes: programs that really crash (through the
// application's crash client and a socket, as in production) and live targets dumped
// again and again. Every dump is read back by readers nobody here wrote (lldb, and
// Breakpad's minidump_stackwalk and minidump_dump), and its layout by a small reader of
// our own for the facts those tools do not print.
#include "minidump_writer/minidump_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "crash_protocol/protocol.h"
#include "minidump_writer/testing/minidump_file.h"
#include "minidump_writer/testing/test_processes.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/small_fs.h"

namespace vamu {
namespace {

using namespace std::chrono_literals;
using testing::LiveTarget;
using testing::MinidumpFile;
using testing::TempDir;

const std::string kToolsDir = VAMU_SOURCE_DIR "/.tools/node_modules/minidump/bin/linux-x64";

// Directory order of the dump, with the names the soft errors use.
struct StreamSlot {
  std::uint32_t type;
  const char* name;
  bool machine_dependent;  // may be missing on a machine without the file
};
constexpr StreamSlot kStreams[] = {
    {3, "thread list", false},
    {4, "module list", false},
    {5, "memory list", false},
    {6, "exception", false},
    {7, "system info", false},
    {16, "memory info list", false},
    {0x47670003, "cpu info", true},
    {0x47670004, "process status", false},
    {0x47670005, "lsb release", true},
    {0x47670006, "command line", false},
    {0x47670007, "environment", false},
    {0x47670008, "auxiliary vector", false},
    {0x47670009, "memory maps", false},
    {0x4767000A, "dso debug", false},
    {0x4D7A0003, "process limits", false},
    {24, "thread names", false},
    {12, "handle data", false},
    {0x4D7A0004, "soft errors", false},
};

bool program_exists(const std::string& name) {
  auto r = vamu::testing::run_program({"sh", "-c", "command -v " + name});
  return r && WIFEXITED(r->wait_status) && WEXITSTATUS(r->wait_status) == 0;
}

// The readers are part of the proof, so a missing one fails the test rather than skipping
// it (scripts/install-deps.sh installs both).
constexpr const char* kNoLldb = VAMU_LLDB " is not installed (scripts/install-deps.sh installs it)";
constexpr const char* kNoBreakpad =
    "Breakpad's tools are missing (scripts/install-deps.sh installs them into .tools)";

bool breakpad_tools_present() {
  return ::access((kToolsDir + "/minidump_stackwalk").c_str(), X_OK) == 0 &&
         ::access((kToolsDir + "/minidump_dump").c_str(), X_OK) == 0 &&
         ::access((kToolsDir + "/dump_syms").c_str(), X_OK) == 0;
}

std::uint32_t body_u32(const std::vector<std::uint8_t>& body, std::size_t at) {
  return ipc::get_u32(body.data() + at);
}
std::uint64_t body_rip(const std::vector<std::uint8_t>& body) {
  return ipc::get_u64(body.data() + 40 + 8 * REG_RIP);
}
std::uint64_t body_rsp(const std::vector<std::uint8_t>& body) {
  return ipc::get_u64(body.data() + 40 + 8 * REG_RSP);
}

// Writes a dump of `pid` into `path`; the file descriptor must still be open afterwards.
Status dump_to(const std::string& path, pid_t pid, pid_t tid,
               const std::vector<std::uint8_t>& body) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("cannot create " + path);
  auto written = write_minidump(fd.get(), pid, tid, body);
  if (::fcntl(fd.get(), F_GETFD) == -1) return fail("the writer closed the file descriptor");
  return written;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The build id `readelf -n` prints for a file, lower-case hex; empty if none.
std::string readelf_build_id(const std::string& path) {
  auto r = vamu::testing::run_program({"readelf", "-n", path});
  if (!r) return "";
  std::smatch m;
  static const std::regex re("Build ID: ([0-9a-f]+)");
  return std::regex_search(r->out, m, re) ? m[1].str() : "";
}

// lldb's answers to "thread list", "bt" and "image list", by command.
std::map<std::string, std::string> lldb_sections(const std::string& dump) {
  auto r = vamu::testing::run_program({"env", "PYTHONPATH=" VAMU_LLDB_PYTHONPATH, VAMU_LLDB,
                                       "--batch", "-o", "thread list", "-o", "bt", "-o",
                                       "image list", "--core", dump});
  std::map<std::string, std::string> sections;
  if (!r) return sections;
  std::string current;
  std::istringstream in(r->out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("(lldb) ")) {
      current = line.substr(7);
      continue;
    }
    sections[current] += line + "\n";
  }
  return sections;
}

// Symbols of `binary` in Breakpad's layout under `dir`; fails when dump_syms gives none.
Status write_breakpad_symbols(const std::string& binary, const std::string& dir) {
  auto r = vamu::testing::run_program({kToolsDir + "/dump_syms", binary});
  if (!r || !r->out.starts_with("MODULE ")) return fail("dump_syms gave no symbols");
  std::istringstream first(r->out.substr(0, r->out.find('\n')));
  std::string module, os, arch, id, name;
  first >> module >> os >> arch >> id >> name;
  const auto target = std::filesystem::path(dir) / name / id;
  std::filesystem::create_directories(target);
  std::ofstream(target / (name + ".sym")) << r->out;
  return {};
}

// The part of stackwalk's output about one thread, up to the next thread.
std::string stackwalk_thread(const std::string& out, const std::string& header) {
  const auto start = out.find(header);
  if (start == std::string::npos) return "";
  const auto end = out.find("\nThread ", start + header.size());
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int count_matches(const std::string& text, const std::regex& re) {
  return static_cast<int>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

// The soft-errors stream parsed by Python's JSON reader, one string per line.
std::vector<std::string> soft_errors(const MinidumpFile& dump, const std::string& dir) {
  const std::string path = dir + "/soft_errors.json";
  std::ofstream(path) << dump.stream_text(0x4D7A0004);
  auto r = vamu::testing::run_program(
      {"python3", "-c",
       "import json,sys\nfor e in json.load(open(sys.argv[1])):\n  assert isinstance(e, str)\n  "
       "print(e.replace('\\n',' '))",
       path});
  std::vector<std::string> out;
  if (!r || !WIFEXITED(r->wait_status) || WEXITSTATUS(r->wait_status) != 0) {
    out.push_back("<the soft errors are not a JSON list of strings>");
    return out;
  }
  std::istringstream in(r->out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Layout facts every dump must have: the streams in order (a missing one has type 0 and
// its reason among the soft errors), exact list sizes, full AMD64 contexts, every stack
// in the memory list, the exception on the crashing thread with its registers.
void check_layout(const MinidumpFile& dump, const std::string& dir, pid_t pid, pid_t tid,
                  std::uint32_t signo, const std::vector<std::uint8_t>& body,
                  std::size_t expected_threads, bool stack_overflowed = false) {
  ASSERT_EQ(dump.directory().size(), std::size(kStreams));
  const auto errors = soft_errors(dump, dir);
  for (std::size_t i = 0; i < std::size(kStreams); ++i) {
    const auto& slot = kStreams[i];
    const auto type = dump.directory()[i].type;
    if (type == 0 && slot.machine_dependent) {
      const bool explained = std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
        return e.starts_with(std::string(slot.name) + ": ");
      });
      EXPECT_TRUE(explained) << slot.name << " is missing without a soft error";
      continue;
    }
    EXPECT_EQ(type, slot.type) << "stream " << i << " (" << slot.name << ")";
  }

  // Nothing else may have gone wrong with a healthy process.
  for (const std::string& e : errors) {
    EXPECT_TRUE(e.starts_with("cpu info: ") || e.starts_with("lsb release: ")) << e;
  }

  auto threads = dump.threads();
  ASSERT_TRUE(threads) << threads.error().joined();
  EXPECT_EQ(threads->size(), expected_threads);
  ASSERT_FALSE(threads->empty());
  EXPECT_EQ(threads->front().tid, static_cast<std::uint32_t>(tid)) << "crashing thread first";
  std::set<std::uint32_t> tids;
  auto memory = dump.memory();
  ASSERT_TRUE(memory) << memory.error().joined();
  for (const auto& t : *threads) {
    tids.insert(t.tid);
    EXPECT_EQ(t.context_size, 1232u);
    EXPECT_EQ(dump.context_flags(t.context_rva) & 0x0010000Bu, 0x0010000Bu);
    EXPECT_GT(t.stack_size, 0u) << "thread " << t.tid << " has no stack";
    const bool listed = std::any_of(memory->begin(), memory->end(), [&](const auto& m) {
      return m.start == t.stack_start && m.size == t.stack_size && m.rva == t.stack_rva;
    });
    EXPECT_TRUE(listed) << "the stack of thread " << t.tid << " is not in the memory list";
    EXPECT_LE(t.stack_size, 1024u * 1024u);
  }
  EXPECT_EQ(tids.size(), threads->size()) << "a thread appears twice";

  // The crashing thread: registers of the moment of the crash, stack from the stack
  // pointer less the red zone; an overflowed stack, whose pointer lies in the guard gap
  // below it (or, when the last push just fitted, on its very first byte), from the start of
  // the stack.
  const auto& crashed = threads->front();
  EXPECT_EQ(dump.context_u64(crashed.context_rva, 248), body_rip(body));
  EXPECT_EQ(dump.context_u64(crashed.context_rva, 152), body_rsp(body));
  if (stack_overflowed) {
    EXPECT_GE(crashed.stack_start, body_rsp(body));
    EXPECT_LE(crashed.stack_start - body_rsp(body), 256u * 4096 + 128);
    EXPECT_GE(crashed.stack_size, 256u * 1024u) << "the program's stack is limited to 512 KiB";
  } else {
    EXPECT_EQ(crashed.stack_start, body_rsp(body) - 128);
  }

  auto exception = dump.stream(6);
  ASSERT_TRUE(exception);
  ASSERT_EQ(exception->size(), 168u);
  std::uint32_t ex_tid, ex_code, ex_ctx_size, ex_ctx_rva;
  std::uint64_t ex_addr;
  std::memcpy(&ex_tid, exception->data(), 4);
  std::memcpy(&ex_code, exception->data() + 8, 4);
  std::memcpy(&ex_addr, exception->data() + 24, 8);
  std::memcpy(&ex_ctx_size, exception->data() + 160, 4);
  std::memcpy(&ex_ctx_rva, exception->data() + 164, 4);
  EXPECT_EQ(ex_tid, static_cast<std::uint32_t>(tid));
  EXPECT_EQ(ex_code, signo);
  EXPECT_EQ(ex_addr, ipc::get_u64(body.data() + ipc::kSiginfoOffset + ipc::kSiginfoAddrOffset));
  EXPECT_EQ(ex_ctx_size, 1232u);
  EXPECT_EQ(ex_ctx_rva, crashed.context_rva);

  EXPECT_NE(dump.stream_text(0x47670004).find("Pid:\t" + std::to_string(pid) + "\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Real crashes through the crash client.

struct CrashCase {
  const char* mode;
  int signo;
  const char* signal_name;
  const char* function;  // where the program crashes
  bool on_second_thread;
  std::size_t threads;
  bool stack_overflowed = false;  // the stack pointer is below the stack
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class RealCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(RealCrashTest, DumpIsReadByIndependentReaders) {
  const CrashCase& c = GetParam();
  TempDir dir;
  auto socket = testing::CrashSocket::open(dir.path());
  ASSERT_TRUE(socket) << socket.error().joined();
  auto child = vamu::testing::ChildProcess::spawn({CRASHING_PROGRAM, socket->path(), c.mode});
  ASSERT_TRUE(child) << child.error().joined();
  auto crash = socket->receive_crash();
  ASSERT_TRUE(crash) << crash.error().joined();
  ASSERT_EQ(crash->peer_pid, child->pid());
  ASSERT_EQ(crash->body.size(), ipc::kCrashRequestBodySize);
  const pid_t pid = child->pid();
  const auto tid = static_cast<pid_t>(body_u32(crash->body, ipc::kTidOffset));
  EXPECT_EQ(tid != pid, c.on_second_thread);

  const std::string path = dir.path() + "/crash.dmp";
  auto written = dump_to(path, pid, tid, crash->body);
  ASSERT_TRUE(written) << written.error().joined();
  EXPECT_EQ(testing::thread_states(pid).find_first_of("tT"), std::string::npos)
      << "threads left stopped: " << testing::thread_states(pid);
  ASSERT_TRUE(crash->acknowledge());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), c.signo) << "the program did not die of its own signal";

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  {
    SCOPED_TRACE("layout");
    check_layout(*dump, dir.path(), pid, tid, static_cast<std::uint32_t>(c.signo), crash->body,
                 c.threads, c.stack_overflowed);
  }
  const bool walks_to_main = !c.on_second_thread;

  ASSERT_TRUE(program_exists(VAMU_LLDB)) << kNoLldb;
  {
    SCOPED_TRACE("lldb");
    auto lldb = lldb_sections(path);
    const std::string& list = lldb["thread list"];
    const std::regex stop("\\* thread #1: tid = " + std::to_string(tid) +
                          ", .*stop reason = signal " + c.signal_name);
    EXPECT_TRUE(std::regex_search(list, stop)) << list;
    EXPECT_EQ(count_matches(list, std::regex("thread #\\d+: tid = ")), static_cast<int>(c.threads))
        << list;
    const std::string& bt = lldb["bt"];
    EXPECT_NE(bt.find(std::string("crashing_program`(anonymous namespace)::") + c.function),
              std::string::npos)
        << bt;
    if (walks_to_main) {
      EXPECT_NE(bt.find("crashing_program`main"), std::string::npos) << bt;
    }
    if (c.stack_overflowed) {
      // Frame after frame of the recursion, not only the one that faulted.
      EXPECT_GE(count_matches(bt, std::regex("frame #\\d+: .*overflow_stack")), 100)
          << bt.substr(0, 4000);
    }
    // Every module that is a file: lldb's UUID is the build id readelf reads from the file.
    const std::string& images = lldb["image list"];
    static const std::regex image_line("\\[\\s*\\d+\\]\\s+([0-9A-F-]+)\\s+0x[0-9a-f]+\\s+(/\\S+)");
    int files = 0;
    bool saw_program = false;
    for (auto it = std::sregex_iterator(images.begin(), images.end(), image_line);
         it != std::sregex_iterator(); ++it) {
      std::string uuid = (*it)[1].str();
      uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
      const std::string file = (*it)[2].str();
      EXPECT_EQ(lower(uuid), readelf_build_id(file)) << file;
      saw_program |= file == CRASHING_PROGRAM;
      ++files;
    }
    EXPECT_TRUE(saw_program) << images;
    EXPECT_GE(files, 3) << images;  // the program, libc and the dynamic linker at least
  }

  ASSERT_TRUE(breakpad_tools_present()) << kNoBreakpad << ": " << kToolsDir;
  {
    SCOPED_TRACE("minidump_stackwalk");
    // Symbols (with call frame information) of every module that is a file, as a
    // symbol server would hold them.
    const std::string symbols = dir.path() + "/symbols";
    auto modules = dump->modules();
    ASSERT_TRUE(modules) << modules.error().joined();
    for (const auto& m : *modules) {
      if (m.name.starts_with("/")) {
        ASSERT_TRUE(write_breakpad_symbols(m.name, symbols)) << m.name;
      }
    }
    auto walk = vamu::testing::run_program({kToolsDir + "/minidump_stackwalk", path, symbols});
    ASSERT_TRUE(walk) << walk.error().joined();
    EXPECT_NE(walk->out.find(std::string("Crash reason:  ") + c.signal_name), std::string::npos)
        << walk->out;
    EXPECT_NE(walk->out.find("CPU: amd64"), std::string::npos);
    EXPECT_EQ(count_matches(walk->out, std::regex("\nThread \\d+")), static_cast<int>(c.threads));
    const std::string crashed = stackwalk_thread(walk->out, "(crashed)");
    EXPECT_NE(crashed.find(std::string("crashing_program!") + c.function), std::string::npos)
        << crashed;
    EXPECT_NE(crashed.find("Found by: call frame info"), std::string::npos) << crashed;
    if (walks_to_main) {
      EXPECT_NE(crashed.find("crashing_program!main"), std::string::npos) << crashed;
    }
    if (c.stack_overflowed) {
      EXPECT_GE(count_matches(crashed, std::regex("crashing_program!overflow_stack")), 100)
          << crashed.substr(0, 4000);
    }
    // Contexts and stacks must be read without complaint.
    std::istringstream err(walk->err);
    for (std::string line; std::getline(err, line);) {
      const std::string l = lower(line);
      EXPECT_EQ(l.find("memory region problem"), std::string::npos) << line;
      EXPECT_EQ(l.find("no memory region"), std::string::npos) << line;
      // A thread's walk ends where the return address is 0 (below its start routine), which
      // the walker reports as an invalid rip; no other error may appear.
      if (l.find("invalid rip/rsp") == std::string::npos) {
        EXPECT_EQ(l.find(": error:"), std::string::npos) << line;
      }
      if (l.find("context") == std::string::npos) continue;
      EXPECT_NE(l.find("looks like amd64 context"), std::string::npos) << line;
    }
  }
  {
    SCOPED_TRACE("minidump_dump");
    auto out = vamu::testing::run_program({kToolsDir + "/minidump_dump", path});
    ASSERT_TRUE(out) << out.error().joined();
    EXPECT_NE(out->out.find("thread_count = " + std::to_string(c.threads)), std::string::npos);
    EXPECT_NE(out->out.find("platform_id                                = 0x8201 (linux)"),
              std::string::npos);
    EXPECT_NE(out->out.find("thread_name_count = " + std::to_string(c.threads)), std::string::npos);
    // It reports an error for every stream it looks for and does not find; the only such
    // stream is the misc-info stream, which this writer does not write.
    std::istringstream err(out->err);
    for (std::string line; std::getline(err, line);) {
      if (line.find("ERROR") == std::string::npos) continue;
      EXPECT_NE(line.find("GetMiscInfo() failed"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CrashKinds, RealCrashTest,
    ::testing::Values(CrashCase{"null", SIGSEGV, "SIGSEGV", "crash_null", false, 1},
                      CrashCase{"abort", SIGABRT, "SIGABRT", "crash_abort", false, 1},
                      CrashCase{"illegal", SIGILL, "SIGILL", "crash_illegal", false, 1},
                      CrashCase{"fpe", SIGFPE, "SIGFPE", "crash_fpe", false, 1},
                      CrashCase{"bus", SIGBUS, "SIGBUS", "crash_bus", false, 1},
                      CrashCase{"thread", SIGSEGV, "SIGSEGV", "crash_null", true, 2},
                      CrashCase{"many-threads", SIGSEGV, "SIGSEGV", "crash_null", false, 17},
                      CrashCase{"stack-overflow", SIGSEGV, "SIGSEGV", "overflow_stack", false, 1,
                                true},
                      // The main thread has ended; the one left crashes.
                      CrashCase{"main-exited", SIGSEGV, "SIGSEGV", "crash_null", true, 1}),
    [](const auto& info) {
      std::string name = info.param.mode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A thread listed but ended before its stop (seized, it is no more): left out of the dump and
// named among the soft errors, the other threads dumped as ever.
TEST(ThreadEndedBeforeItsStopTest, IsNamedAsASoftErrorAndTheOthersAreDumped) {
  TempDir dir;
  auto socket = testing::CrashSocket::open(dir.path());
  ASSERT_TRUE(socket) << socket.error().joined();
  const std::string fifo = dir.path() + "/end-now";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  auto child = vamu::testing::ChildProcess::spawn(
      {CRASHING_PROGRAM, socket->path(), "null", "--threads", "2", "--ending-thread", fifo});
  ASSERT_TRUE(child) << child.error().joined();
  auto crash = socket->receive_crash();
  ASSERT_TRUE(crash) << crash.error().joined();
  const pid_t pid = child->pid();
  const auto tid = static_cast<pid_t>(body_u32(crash->body, ipc::kTidOffset));
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";

  // Once the writer has listed the threads, the one named "ending" is let go and is waited
  // for until it is no more; the others are noted.
  int listed = 0;
  pid_t ended = 0;
  bool gone = false;
  std::set<std::uint32_t> others;
  DumpOptions options;
  options.at_step = [&](DumpStep step) {
    if (step != DumpStep::ThreadsListed) return;
    ++listed;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      const auto id = static_cast<pid_t>(std::stoi(task.path().filename().string()));
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      if (name == "ending") {
        ended = id;
      } else {
        others.insert(static_cast<std::uint32_t>(id));
      }
    }
    if (ended == 0) return;
    UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    if (!writer.valid() || ::write(writer.get(), "x", 1) != 1) return;
    const std::string task = tasks + "/" + std::to_string(ended);
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      gone = !std::filesystem::exists(task);
      if (gone || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(1ms);
    }
  };
  const std::string path = dir.path() + "/ended.dmp";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto written = write_minidump(fd.get(), pid, tid, crash->body, options);
  ASSERT_EQ(listed, 1);
  ASSERT_NE(ended, 0) << "no thread named ending";
  ASSERT_TRUE(gone) << "thread " << ended << " did not end";
  ASSERT_TRUE(written) << written.error().joined();
  ASSERT_TRUE(crash->acknowledge());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << *status;

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  std::vector<std::string> errors;
  for (const std::string& e : soft_errors(*dump, dir.path())) {
    if (!e.starts_with("cpu info: ") && !e.starts_with("lsb release: ")) errors.push_back(e);
  }
  EXPECT_EQ(errors, std::vector<std::string>{
                        "1 thread of process " + std::to_string(pid) +
                        " ended before it could be stopped: " + std::to_string(ended)});
  auto threads = dump->threads();
  ASSERT_TRUE(threads) << threads.error().joined();
  std::set<std::uint32_t> dumped;
  for (const auto& t : *threads) dumped.insert(t.tid);
  EXPECT_EQ(others.size(), 3u) << "the crashing thread and two idle ones";
  EXPECT_EQ(dumped, others);
}

// A thousand threads whose 256 KiB stacks lie back to back in one mapping without guard
// pages: each capture ends below the next thread's stack pointer, so no two stacks and no
// two ranges of the memory list overlap; all of them together stay within the budget, every
// thread keeps the frames at its stack pointer, and a soft error says what was cut. Breakpad's
// reader, which refuses overlapping memory, takes the list.
TEST(PackedStacksTest, StacksStayApartAndWithinTheBudget) {
  constexpr std::size_t kThreads = 1001;  // the main thread and a thousand idle ones
  constexpr std::uint64_t kBudget = 32 * 1024 * 1024;
  TempDir dir;
  auto socket = testing::CrashSocket::open(dir.path());
  ASSERT_TRUE(socket) << socket.error().joined();
  auto child =
      vamu::testing::ChildProcess::spawn({CRASHING_PROGRAM, socket->path(), "packed-stacks"});
  ASSERT_TRUE(child) << child.error().joined();
  auto crash = socket->receive_crash();
  ASSERT_TRUE(crash) << crash.error().joined();
  const pid_t pid = child->pid();
  const auto tid = static_cast<pid_t>(body_u32(crash->body, ipc::kTidOffset));
  const std::string path = dir.path() + "/packed.dmp";
  auto written = dump_to(path, pid, tid, crash->body);
  ASSERT_TRUE(written) << written.error().joined();
  ASSERT_TRUE(crash->acknowledge());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  auto threads = dump->threads();
  ASSERT_TRUE(threads) << threads.error().joined();
  ASSERT_EQ(threads->size(), kThreads);
  auto memory = dump->memory();
  ASSERT_TRUE(memory) << memory.error().joined();

  const auto overlapping = [](auto ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      if (ranges[i - 1].second > ranges[i].first) return true;
    }
    return false;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stacks, listed;
  std::uint64_t total = 0;
  for (const auto& t : *threads) {
    // The main thread, which crashed, may have less than that above its stack pointer.
    if (t.tid != static_cast<std::uint32_t>(tid)) {
      EXPECT_GE(t.stack_size, 4096u)
          << "thread " << t.tid << " lost the frames at its stack pointer";
    }
    EXPECT_GT(t.stack_size, 0u) << "thread " << t.tid;
    stacks.emplace_back(t.stack_start, t.stack_start + t.stack_size);
    total += t.stack_size;
    const bool in_list = std::any_of(memory->begin(), memory->end(), [&](const auto& m) {
      return m.start == t.stack_start && m.size == t.stack_size && m.rva == t.stack_rva;
    });
    EXPECT_TRUE(in_list) << "the stack of thread " << t.tid << " is not in the memory list";
  }
  for (const auto& m : *memory) listed.emplace_back(m.start, m.start + m.size);
  EXPECT_FALSE(overlapping(stacks)) << "two threads' stacks overlap";
  EXPECT_FALSE(overlapping(listed)) << "two ranges of the memory list overlap";
  EXPECT_LE(total, kBudget);
  // The crashing thread comes first and keeps its whole stack from its pointer up.
  EXPECT_EQ(threads->front().tid, static_cast<std::uint32_t>(tid));
  EXPECT_EQ(threads->front().stack_start, body_rsp(crash->body) - 128);

  const auto errors = soft_errors(*dump, dir.path());
  const auto cut = std::find_if(errors.begin(), errors.end(), [](const std::string& e) {
    return e.starts_with("thread stacks were cut to 33554432 bytes in all: ");
  });
  EXPECT_NE(cut, errors.end()) << "no soft error names the cut";
  for (const std::string& e : errors) {
    if (cut != errors.end() && e == *cut) continue;
    EXPECT_TRUE(e.starts_with("cpu info: ") || e.starts_with("lsb release: ")) << e;
  }

  // minidump_stackwalk reads the memory list as minidump_dump does, without printing every
  // byte of it.
  ASSERT_TRUE(breakpad_tools_present()) << kNoBreakpad << ": " << kToolsDir;
  auto walk = vamu::testing::run_program({kToolsDir + "/minidump_stackwalk", path});
  ASSERT_TRUE(walk) << walk.error().joined();
  EXPECT_EQ(count_matches(walk->out, std::regex("\nThread \\d+")), static_cast<int>(kThreads));
  EXPECT_NE(walk->err.find("Found " + std::to_string(memory->size()) + " memory regions"),
            std::string::npos)
      << walk->err.substr(0, 4000);
  std::istringstream err(walk->err);
  for (std::string line; std::getline(err, line);) {
    EXPECT_EQ(line.find("could not store memory region"), std::string::npos) << line;
  }
}

// A process that executes a program again right after its crash request keeps its pid, and
// its main thread, which crashed, keeps its id: the image tells the new program from the one
// whose registers the request holds when it was noted as the request arrived; when the exec
// came first and the image was noted after it, only the request's own signal frame, which
// is not in the new program's memory, tells them apart.
// When the exec happens: before the dump, or while the crashing thread is held (the exec ends
// it, and the process is whole again only as the new program).
enum class ExecMoment { BeforeTheDump, WhileHeld };

struct ExecCase {
  const char* name;
  bool image_noted_first;  // noted before the exec (else after it)
  ExecMoment moment = ExecMoment::BeforeTheDump;
  // Another tracer holds the process (as a debugger would): the first stop fails.
  bool traced_already = false;
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class ExecAfterRequestTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecAfterRequestTest, IsRefusedWithItsReasonAndWritesNothing) {
  const ExecCase& c = GetParam();
  TempDir dir;
  auto socket = testing::CrashSocket::open(dir.path());
  ASSERT_TRUE(socket) << socket.error().joined();
  // The child executes again only once the test lets it: the image is noted before or
  // after, as the case says, never by chance.
  const std::string cue = dir.path() + "/exec-now";
  auto child = vamu::testing::ChildProcess::spawn(
      {CRASHING_PROGRAM, socket->path(), "exec-after-crash", "--exec-when", cue});
  ASSERT_TRUE(child) << child.error().joined();
  auto crash = socket->receive_crash();
  ASSERT_TRUE(crash) << crash.error().joined();
  const pid_t pid = child->pid();
  const auto tid = static_cast<pid_t>(body_u32(crash->body, ipc::kTidOffset));
  ASSERT_EQ(tid, pid) << "the main thread crashed";
  const auto before = read_image_identity(pid, tid);
  ASSERT_TRUE(before);

  // Lets the child execute and waits until it runs the new program.
  bool executed = false;
  const auto exec_now = [&] {
    std::ofstream(cue).close();
    constexpr char kNewCmdline[] = "crashing_program\0-\0hang";  // NUL after each argument
    const std::string new_cmdline(kNewCmdline, sizeof kNewCmdline);
    for (int i = 0; i < 1000 && !executed; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      executed = std::string(std::istreambuf_iterator<char>(in), {}) == new_cmdline;
      if (!executed) std::this_thread::sleep_for(10ms);
    }
  };
  std::optional<ImageIdentity> after;
  if (c.moment == ExecMoment::BeforeTheDump) {
    exec_now();
    ASSERT_TRUE(executed);
    after = read_image_identity(pid, pid);
    ASSERT_TRUE(after);
    // The same executable file: only where the new image was placed differs.
    EXPECT_EQ(after->exe_inode, before->exe_inode);
    ASSERT_NE(after->start_code, before->start_code) << "address-space randomisation is off";
  }
  if (c.moment == ExecMoment::WhileHeld) {
    // The child's exec waits until the crashed thread waits for its answer (in poll, system
    // call 7): it must be there before it is stopped.
    const std::string syscall_file =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/syscall";
    std::string line;
    for (int i = 0; i < 1000 && !line.starts_with("7 "); ++i) {
      std::ifstream in(syscall_file);
      std::getline(in, line);
      if (!line.starts_with("7 ")) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(line.starts_with("7 ")) << line;
  }
  if (c.traced_already) {
    // This thread, the writer's, traces it already: the writer's own attach is refused.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
  }

  const std::string path = dir.path() + "/exec.dmp";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  DumpOptions options;
  options.image_at_request = c.image_noted_first ? before : after;
  options.at_step = [&](DumpStep step) {
    if (c.moment == ExecMoment::WhileHeld && step == DumpStep::CrashingThreadHeld) exec_now();
  };
  auto written = write_minidump(fd.get(), pid, tid, crash->body, options);
  ASSERT_TRUE(executed) << "the child did not run the new program";
  ASSERT_FALSE(written) << "a dump of the new program with the old registers";
  EXPECT_EQ(written.error().joined(), "process " + std::to_string(pid) +
                                          " started another program (exec) after its crash "
                                          "request");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  if (!c.traced_already) {
    EXPECT_EQ(testing::thread_states(pid).find_first_of("tT"), std::string::npos);
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    ImageNoted, ExecAfterRequestTest,
    ::testing::Values(ExecCase{"AtTheRequest", true}, ExecCase{"OnlyAfterTheExec", false},
                      // The held crashing thread is ended by the exec: not "exited".
                      ExecCase{"WhileTheCrashingThreadIsHeld", true, ExecMoment::WhileHeld},
                      // The first stop fails; what is seen then is the exec.
                      ExecCase{"WhenTheFirstStopFails", true, ExecMoment::BeforeTheDump, true}),
    vamu::testing::RowName());

// ---------------------------------------------------------------------------------------
// Live targets: dumped while they run on, again and again.

// Starts a live target; the test fails when it cannot.
LiveTarget start_live(const LiveTarget::Options& options) {
  auto t = LiveTarget::start(options);
  if (!t) {
    ADD_FAILURE() << t.error().joined();
    std::abort();
  }
  return std::move(*t);
}

pid_t body_tid(const std::vector<std::uint8_t>& body) {
  return static_cast<pid_t>(body_u32(body, ipc::kTidOffset));
}

TEST(LiveTargetTest, RepeatedDumpsNameEveryThreadAndLeaveTheTargetRunning) {
  TempDir dir;
  LiveTarget target = start_live({LIVE_TARGET, 8, 1, false});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto body = target.request_dump();
    ASSERT_TRUE(body) << body.error().joined();
    const std::string path = dir.path() + "/live" + std::to_string(round) + ".dmp";
    auto written = dump_to(path, target.pid(), body_tid(*body), *body);
    ASSERT_TRUE(written) << written.error().joined();
    // The handler is still waiting for its answer, yet no thread may be left stopped.
    EXPECT_EQ(testing::thread_states(target.pid()).find_first_of("tT"), std::string::npos);
    ASSERT_TRUE(target.acknowledge());

    auto dump = MinidumpFile::load(path);
    ASSERT_TRUE(dump) << dump.error().joined();
    check_layout(*dump, dir.path(), target.pid(), body_tid(*body), SIGUSR1, *body, 9);
  }
  {
    ASSERT_TRUE(breakpad_tools_present()) << kNoBreakpad << ": " << kToolsDir;
    auto out =
        vamu::testing::run_program({kToolsDir + "/minidump_dump", dir.path() + "/live2.dmp"});
    ASSERT_TRUE(out) << out.error().joined();
    std::set<std::string> names;
    static const std::regex name_line("thread_name += \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(out->out.begin(), out->out.end(), name_line);
         it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1].str());
    }
    std::set<std::string> expected = {"minidump_live_t"};  // the main thread: the program's name
    for (int i = 0; i < 8; ++i) expected.insert("worker-" + std::to_string(i));
    EXPECT_EQ(names, expected) << out->out;
  }
  auto status = target.quit();
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "target status " << *status;
}

TEST(LiveTargetTest, ThreadsStartingAndEndingDuringTheDumpDoNotSpoilIt) {
  TempDir dir;
  LiveTarget target = start_live({LIVE_TARGET, 24, 1, true});
  const std::string path = dir.path() + "/churn.dmp";
  for (int round = 0; round < 20; ++round) {
    auto body = target.request_dump();
    ASSERT_TRUE(body) << body.error().joined();
    auto written = dump_to(path, target.pid(), body_tid(*body), *body);
    ASSERT_TRUE(written) << "round " << round << ": " << written.error().joined();
    ASSERT_TRUE(target.acknowledge());
    auto dump = MinidumpFile::load(path);
    ASSERT_TRUE(dump) << dump.error().joined();
    auto threads = dump->threads();
    ASSERT_TRUE(threads) << threads.error().joined();
    EXPECT_EQ(threads->front().tid, static_cast<std::uint32_t>(body_tid(*body)));
    for (const auto& t : *threads) EXPECT_EQ(t.context_size, 1232u);
  }
  {
    ASSERT_TRUE(program_exists(VAMU_LLDB)) << kNoLldb;
    auto lldb = lldb_sections(path);
    EXPECT_NE(lldb["thread list"].find("stop reason = signal SIGUSR1"), std::string::npos)
        << lldb["thread list"];
  }
  auto status = target.quit();
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(LiveTargetTest, StaticExecutableHasNoLinkerStreamAndSaysWhy) {
  TempDir dir;
  LiveTarget target = start_live({LIVE_TARGET_STATIC, 2, 1, false});
  auto body = target.request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  const std::string path = dir.path() + "/static.dmp";
  auto written = dump_to(path, target.pid(), body_tid(*body), *body);
  ASSERT_TRUE(written) << written.error().joined();
  ASSERT_TRUE(target.acknowledge());

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  ASSERT_EQ(dump->directory().size(), std::size(kStreams));
  EXPECT_EQ(dump->directory()[13].type, 0u) << "no dynamic linker, no linker stream";
  EXPECT_EQ(dump->directory()[13].size, 0u);
  const auto errors = soft_errors(*dump, dir.path());
  EXPECT_EQ(errors, std::vector<std::string>{"dso debug: the executable is statically linked"});
  // Everything else is there, and lldb reads the dump.
  EXPECT_EQ(dump->directory()[0].type, 3u);
  EXPECT_EQ(dump->directory()[1].type, 4u);
  EXPECT_EQ(dump->directory()[17].type, 0x4D7A0004u);
  {
    ASSERT_TRUE(program_exists(VAMU_LLDB)) << kNoLldb;
    auto lldb = lldb_sections(path);
    EXPECT_NE(lldb["thread list"].find("stop reason = signal SIGUSR1"), std::string::npos)
        << lldb["thread list"];
    EXPECT_EQ(count_matches(lldb["thread list"], std::regex("thread #\\d+: tid = ")), 3);
  }
  auto status = target.quit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// ---------------------------------------------------------------------------------------
// Requests that cannot be dumped: a plain error, no file written to, no thread left stopped.

struct FailureCase {
  const char* name;
  // Changes the request (pid, tid, body, file) that a live target made.
  std::function<void(pid_t& pid, pid_t& tid, std::vector<std::uint8_t>& body, int& fd)> alter;
  const char* error;  // part of the expected text
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

void set_body_ids(std::vector<std::uint8_t>& body, pid_t pid, pid_t tid) {
  ipc::put_u32(body.data() + ipc::kPidOffset, static_cast<std::uint32_t>(pid));
  ipc::put_u32(body.data() + ipc::kTidOffset, static_cast<std::uint32_t>(tid));
}

pid_t reaped_pid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  int status;
  ::waitpid(p, &status, 0);
  return p;
}

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, FailsWithAPlainErrorAndLeavesTheTargetRunning) {
  const FailureCase& c = GetParam();
  TempDir dir;
  LiveTarget target = start_live({LIVE_TARGET, 4, 1, false});
  auto body = target.request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  pid_t pid = target.pid();
  pid_t tid = body_tid(*body);
  const std::string path = dir.path() + "/failed.dmp";
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int fd = file.get();
  c.alter(pid, tid, *body, fd);
  if (fd == -2) fd = read_only.get();

  auto written = write_minidump(fd, pid, tid, *body);
  ASSERT_FALSE(written) << "the dump should have failed";
  const std::string text = written.error().joined();
  EXPECT_NE(text.find(c.error), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
  EXPECT_EQ(testing::thread_states(target.pid()).find_first_of("tT"), std::string::npos);

  // The target is unharmed: it answers and can still be dumped.
  ASSERT_TRUE(target.acknowledge());
  auto again = target.request_dump();
  ASSERT_TRUE(again) << again.error().joined();
  auto second = dump_to(path, target.pid(), body_tid(*again), *again);
  EXPECT_TRUE(second) << second.error().joined();
  ASSERT_TRUE(target.acknowledge());
  auto status = target.quit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FailureTest,
    ::testing::Values(
        FailureCase{"thread_of_another_process",
                    [](pid_t& pid, pid_t& tid, std::vector<std::uint8_t>& body, int&) {
                      tid = ::getpid();
                      set_body_ids(body, pid, tid);
                    },
                    "is not a thread of process"},
        FailureCase{"process_gone",
                    [](pid_t& pid, pid_t& tid, std::vector<std::uint8_t>& body, int&) {
                      pid = tid = reaped_pid();
                      set_body_ids(body, pid, tid);
                    },
                    "does not exist"},
        FailureCase{"short_body",
                    [](pid_t&, pid_t&, std::vector<std::uint8_t>& body, int&) { body.pop_back(); },
                    "has 1615 bytes instead of 1616"},
        FailureCase{"body_for_another_thread",
                    [](pid_t&, pid_t& tid, std::vector<std::uint8_t>&, int&) { tid += 1; },
                    "the crash request describes thread"},
        // The frame cannot be compared: that is no evidence of an exec.
        FailureCase{"signal_frame_unreadable",
                    [](pid_t&, pid_t&, std::vector<std::uint8_t>& body, int&) {
                      ipc::put_u64(body.data() + ipc::kUcontextOffset + 40 + 8 * NGREG, 0x1000);
                    },
                    "the crash request's signal frame cannot be read: memory at 0x1000 is not "
                    "readable"},
        FailureCase{"file_not_writable",
                    [](pid_t&, pid_t&, std::vector<std::uint8_t>&, int& fd) { fd = -2; },
                    "cannot write the minidump: Bad file descriptor (os error 9)"}),
    vamu::testing::RowName());

// The file is written as the dump is laid out: a file system that fills up in the middle of
// it fails the dump with the system's error, never a dump with a part silently missing, and
// the target is let go all the same.
TEST(FullDiskTest, AWriteThatFailsMidwayFailsTheDump) {
  TempDir dir;
  LiveTarget target = start_live({LIVE_TARGET, 4, 1, false});
  auto body = target.request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  const std::string small = dir.path() + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const auto out = vamu::testing::run_in_child({}, [&] {
    // Room for the start of the dump only.
    if (auto refused = vamu::testing::mount_small_tmpfs(small, 2 * 4096)) {
      std::printf("skip: %s", refused->c_str());
      return;
    }
    auto written = dump_to(small + "/full.dmp", target.pid(), body_tid(*body), *body);
    std::printf("%s", written ? "written" : written.error().joined().c_str());
  });
  ASSERT_TRUE(target.acknowledge());
  if (out.out.starts_with("skip: ")) GTEST_SKIP() << out.out;
  EXPECT_EQ(out.out, "cannot write the minidump: No space left on device (os error 28)") << out.err;
  EXPECT_EQ(testing::thread_states(target.pid()).find_first_of("tT"), std::string::npos);
  auto status = target.quit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(DeadTargetTest, ZombieProcessGivesAnErrorNotAHang) {
  LiveTarget target = start_live({LIVE_TARGET, 2, 1, false});
  auto body = target.request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  // Killed but not yet reaped: its /proc entries remain, but it cannot be stopped.
  ASSERT_EQ(::kill(target.pid(), SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(target.pid()), &info, WEXITED | WNOWAIT), 0);
  TempDir dir;
  UniqueFd fd(::open((dir.path() + "/dead.dmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  auto written = write_minidump(fd.get(), target.pid(), body_tid(*body), *body);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().joined().find("process " + std::to_string(target.pid())),
            std::string::npos)
      << written.error().joined();
}

// Waits (10 s at most) until no thread of `pid` runs any more: every one has ended, or lingers
// as a zombie for its tracer or parent to collect.
bool wait_until_dead(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (testing::thread_states(pid).find_first_not_of("ZX") != std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct KillCase {
  const char* name;
  DumpStep step;
  bool dead_before_going_on = true;  // else the dump goes on while the threads still die
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledAtStepTest : public ::testing::TestWithParam<KillCase> {};

// Killed at a chosen step of its dump (and dead before the dump goes on, or still dying):
// whatever was or was not read, the dump fails with the reason that the process exited, never
// another one (it used to be taken for an exec) and never a dump missing the threads that died
// with it.
TEST_P(KilledAtStepTest, FailsAsExitedAndWritesNothing) {
  TempDir dir;
  LiveTarget target = start_live({LIVE_TARGET, 256, 1, false});
  auto body = target.request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  const pid_t pid = target.pid();
  bool killed = false, dead = false;
  DumpOptions options;
  options.image_at_request = read_image_identity(pid, body_tid(*body));
  options.at_step = [&](DumpStep step) {
    if (step != GetParam().step) return;
    killed = ::kill(pid, SIGKILL) == 0;
    dead = !GetParam().dead_before_going_on || wait_until_dead(pid);
  };
  const std::string path = dir.path() + "/killed.dmp";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto written = write_minidump(fd.get(), pid, body_tid(*body), *body, options);
  ASSERT_TRUE(killed && dead) << "the step was not reached, or the target did not die: "
                              << testing::thread_states(pid);
  ASSERT_FALSE(written) << "a dump of a process that died while it was read";
  EXPECT_EQ(written.error().joined(),
            "process " + std::to_string(pid) + " exited while it was being dumped");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // Nothing of it is left held: it ends entirely (the writer, its tracer and here its parent
  // too, may have collected it already).
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto until = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (std::filesystem::exists(proc) && ::waitpid(pid, &status, WNOHANG) != pid &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(std::filesystem::exists(proc)) << testing::thread_states(pid);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledAtStepTest,
    ::testing::Values(KillCase{"CrashingThreadHeld", DumpStep::CrashingThreadHeld},
                      KillCase{"ThreadsHeld", DumpStep::ThreadsHeld},
                      KillCase{"CrashingThreadRead", DumpStep::CrashingThreadRead},
                      KillCase{"ThreadsRead", DumpStep::ThreadsRead},
                      KillCase{"CrashingThreadReadWhileTheOthersDie", DumpStep::CrashingThreadRead,
                               false}),
    vamu::testing::RowName());

TEST(DeadTargetTest, TargetKilledDuringTheDumpGivesAnErrorOrAWholeDump) {
  // A target large enough that its dump takes many milliseconds, killed after a growing
  // delay, so that the kill lands in the different phases of the dump. Whatever the
  // phase, the writer must return (no hang, no crash) with either a complete dump or an
  // error naming the process.
  TempDir dir;
  int errors = 0;
  for (int delay_us : {0, 300, 1000, 3000, 8000, 20000, 60000}) {
    SCOPED_TRACE("kill after " + std::to_string(delay_us) + " us");
    LiveTarget target = start_live({LIVE_TARGET, 256, 1, false});
    auto body = target.request_dump();
    ASSERT_TRUE(body) << body.error().joined();
    const pid_t pid = target.pid();
    std::thread killer([pid, delay_us] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ::kill(pid, SIGKILL);
    });
    const std::string path = dir.path() + "/killed.dmp";
    auto written = dump_to(path, pid, body_tid(*body), *body);
    killer.join();
    if (written) {
      auto dump = MinidumpFile::load(path);
      ASSERT_TRUE(dump) << dump.error().joined();
      auto threads = dump->threads();
      ASSERT_TRUE(threads) << threads.error().joined();
      EXPECT_EQ(threads->front().tid, static_cast<std::uint32_t>(body_tid(*body)));
    } else {
      ++errors;
      std::cout << delay_us << " us: " << written.error().joined() << "\n";
      EXPECT_NE(written.error().joined().find(std::to_string(pid)), std::string::npos)
          << written.error().joined();
    }
  }
  std::cout << errors << " of 7 dumps ended with an error\n";
}

}  // namespace
}  // namespace vamu
