// The writer against processes and surroundings that would keep a dump from ending or make it
// wrong: memory the stopped process must provide itself (userfaultfd), a sandbox of the writer
// that refuses the fast memory read with any error, a request whose FXSAVE copy differs only
// where software may write, and a /proc that belongs to another pid namespace. All of them
// real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crash_protocol/protocol.h"
#include "json/reader.h"
#include "minidump_writer/dump_options.h"
#include "minidump_writer/minidump_writer.h"
#include "minidump_writer/testing/minidump_file.h"
#include "minidump_writer/testing/test_processes.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"

namespace vamu {
namespace {

using namespace std::chrono_literals;
using testing::LiveTarget;
using testing::MinidumpFile;
using testing::TempDir;

// The soft errors of a dump, as its JSON list gives them.
std::vector<std::string> soft_errors_of(const MinidumpFile& dump) {
  std::vector<std::string> out;
  auto list = json::parse_value(dump.stream_text(0x4D7A0004));
  if (!list || list->as_array() == nullptr) {
    ADD_FAILURE() << "the soft errors are not a JSON list";
    return out;
  }
  for (const auto& e : *list->as_array()) {
    if (const std::string* s = e.as_string()) out.push_back(*s);
  }
  return out;
}

// Soft errors other than those of a machine without a file the dump would copy.
std::vector<std::string> unexpected_soft_errors(const MinidumpFile& dump) {
  std::vector<std::string> out;
  for (auto& e : soft_errors_of(dump)) {
    if (!e.starts_with("cpu info: ") && !e.starts_with("lsb release: ")) out.push_back(e);
  }
  return out;
}

// Every thread with its stack, and `program` among the modules.
void expect_whole_dump(const MinidumpFile& dump, std::size_t threads, const std::string& program) {
  auto listed = dump.threads();
  ASSERT_TRUE(listed) << listed.error().joined();
  EXPECT_EQ(listed->size(), threads);
  for (const auto& t : *listed) EXPECT_GT(t.stack_size, 0u) << "thread " << t.tid;
  auto modules = dump.modules();
  ASSERT_TRUE(modules) << modules.error().joined();
  EXPECT_TRUE(std::any_of(modules->begin(), modules->end(),
                          [&](const auto& m) { return m.name == program; }))
      << program << " is not among the modules";
}

// The line of /proc/PID/maps whose path contains `name`, as "start-end"; empty when none.
std::string mapping_range(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return line.substr(0, line.find(' '));
  }
  return "";
}

// ---------------------------------------------------------------------------------------
// Memory the stopped process must provide itself.

// A crash of the test program with its userfaultfd memfd region (`option` says whether it is
// registered), its request received and not yet answered, and where the region lies
// ("start-end" in hexadecimal).
struct RegionCrash {
  std::optional<vamu::testing::ChildProcess> child;
  std::optional<testing::ReceivedCrash> crash;
  std::string range;
};

void crash_with_region(const TempDir& dir, const std::string& option, RegionCrash& out) {
  auto socket = testing::CrashSocket::open(dir.path());
  ASSERT_TRUE(socket) << socket.error().joined();
  auto child =
      vamu::testing::ChildProcess::spawn({CRASHING_PROGRAM, socket->path(), "null", option});
  ASSERT_TRUE(child) << child.error().joined();
  out.child.emplace(std::move(*child));
  auto crash = socket->receive_crash();
  ASSERT_TRUE(crash) << crash.error().joined();
  out.crash.emplace(std::move(*crash));
  out.range = mapping_range(out.child->pid(), "memfd:userfaultfd-region");
  ASSERT_FALSE(out.range.empty()) << "the program has no such region";
}

// A crash in a program with 1 MiB of a memfd registered with userfaultfd and never touched:
// reading its first page (as the writer does for every file mapped from offset 0, to look for
// an ELF image) would wait for the program, which is stopped. The region is left out, said so,
// and the dump is whole otherwise.
TEST(SelfServedMemoryTest, RegionIsLeftOutWithASoftErrorAndTheDumpCompletes) {
  TempDir dir;
  RegionCrash region;
  ASSERT_NO_FATAL_FAILURE(crash_with_region(dir, "--userfaultfd-region", region));
  auto& child = region.child;
  auto& crash = region.crash;
  const pid_t pid = child->pid();
  const std::string& range = region.range;

  const std::string path = dir.path() + "/crash.dmp";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto writing = std::async(std::launch::async,
                            [&] { return write_minidump(fd.get(), pid, pid, crash->body); });
  // A writer held in the kernel is let go by the program's end, so the test fails, not hangs.
  if (writing.wait_for(60s) != std::future_status::ready) {
    ::kill(pid, SIGKILL);
    writing.wait();
    FAIL() << "the writer waited on the region";
  }
  auto written = writing.get();
  ASSERT_TRUE(written) << written.error().joined();
  EXPECT_EQ(testing::thread_states(pid).find_first_of("tT"), std::string::npos);
  ASSERT_TRUE(crash->acknowledge());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV);

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  const std::string dash = "-0x";
  const std::string shown =
      "0x" + range.substr(0, range.find('-')) + dash + range.substr(range.find('-') + 1);
  EXPECT_EQ(unexpected_soft_errors(*dump),
            std::vector<std::string>{"the memory at " + shown +
                                     " was left out: the process provides its pages itself "
                                     "(userfaultfd)"});
  expect_whole_dump(*dump, 1, CRASHING_PROGRAM);
}

// The descriptor of `pid` whose link reads `target`, taken into this process; -1 when none.
int take_descriptor(pid_t pid, const std::string& target) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string() != target) continue;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) return -1;
    return static_cast<int>(
        ::syscall(SYS_pidfd_getfd, pidfd.get(), std::stoi(e.path().filename().string()), 0));
  }
  return -1;
}

// A read that never ends, whatever the region looked like when it was listed: here the
// region is registered with the process's userfaultfd (from this process, which holds the
// descriptor too) once the writer has listed the regions, so that its look at the region's
// first page waits for the stopped process. The read is given up at its deadline, said so,
// the process is let go and the dump is written with what was read before.
TEST(SelfServedMemoryTest, ReadPastItsDeadlineIsGivenUpAndTheDumpIsWritten) {
  TempDir dir;
  RegionCrash region;
  ASSERT_NO_FATAL_FAILURE(crash_with_region(dir, "--userfaultfd-unregistered", region));
  auto& child = region.child;
  auto& crash = region.crash;
  const pid_t pid = child->pid();
  const std::string& range = region.range;
  UniqueFd uffd(take_descriptor(pid, "anon_inode:[userfaultfd]"));
  ASSERT_TRUE(uffd.valid()) << "cannot take the program's userfaultfd: " << std::strerror(errno);
  const std::uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
  const std::uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);

  DumpOptions options;
  bool registered = false;
  options.at_step = [&](DumpStep step) {
    if (step != DumpStep::CrashingThreadRead) return;
    uffdio_register reg{};
    reg.range.start = start;
    reg.range.len = end - start;
    reg.mode = UFFDIO_REGISTER_MODE_MISSING;
    registered = ::ioctl(uffd.get(), UFFDIO_REGISTER, &reg) == 0;
  };
  const std::string path = dir.path() + "/crash.dmp";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  auto writing = std::async(
      std::launch::async, [&] { return write_minidump(fd.get(), pid, pid, crash->body, options); });
  if (writing.wait_for(60s) != std::future_status::ready) {
    ::kill(pid, SIGKILL);
    uffd.reset();
    writing.wait();
    FAIL() << "the writer waited on the region past its deadline";
  }
  auto written = writing.get();
  ASSERT_TRUE(registered) << "the region could not be registered: " << std::strerror(errno);
  ASSERT_TRUE(written) << written.error().joined();
  EXPECT_EQ(testing::thread_states(pid).find_first_of("tT"), std::string::npos);
  ASSERT_TRUE(crash->acknowledge());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status) << status.error().joined();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV);
  // The abandoned read ends once nothing holds the descriptor any more.
  uffd.reset();

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  const auto errors = unexpected_soft_errors(*dump);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "reading 4 bytes at 0x" + range.substr(0, range.find('-')) +
                                " did not finish within 5000 ms: the rest of the process's "
                                "memory was left out");
  for (const auto& e : errors) {
    EXPECT_NE(e.find("5000 ms"), std::string::npos) << "only what was given up is missing: " << e;
  }
  // What was read before is there: the crashing thread with its stack, the program's image.
  auto threads = dump->threads();
  ASSERT_TRUE(threads) << threads.error().joined();
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_GT(threads->front().stack_size, 0u);
  auto modules = dump->modules();
  ASSERT_TRUE(modules) << modules.error().joined();
  EXPECT_TRUE(std::any_of(modules->begin(), modules->end(),
                          [](const auto& m) { return m.name == CRASHING_PROGRAM; }));
}

// ---------------------------------------------------------------------------------------
// A writer whose fast memory read is refused, and a request that differs from the signal frame
// only in the FXSAVE bytes left to software: dumped whole all the same.

struct ReadCase {
  const char* name;
  int refused_with;  // errno a seccomp filter in the writer gives process_vm_readv; 0: none
  bool software_bytes_differ = false;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Makes process_vm_readv fail with `error` in this process (and the threads it starts).
bool refuse_process_vm_readv(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class ReadFallbackTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFallbackTest, DumpIsWholeAndNoExecIsClaimed) {
  const ReadCase& c = GetParam();
  TempDir dir;
  auto target = LiveTarget::start({LIVE_TARGET, 2, 1, false});
  ASSERT_TRUE(target) << target.error().joined();
  auto body = target->request_dump();
  ASSERT_TRUE(body) << body.error().joined();
  if (c.software_bytes_differ) {
    // The kernel's own marks in the frame are not copied; the handler left other bytes there.
    for (std::size_t i = 464; i < 512; ++i) (*body)[ipc::kFpStateOffset + i] ^= 0xA5;
  }
  const pid_t tid = static_cast<pid_t>(ipc::get_u32(body->data() + ipc::kTidOffset));
  const std::string path = dir.path() + "/dump.dmp";
  // The filter binds the process it is installed in for good: the writer runs in a child.
  const auto result = vamu::testing::run_in_child({}, [&] {
    if (c.refused_with != 0 && !refuse_process_vm_readv(c.refused_with)) {
      std::printf("cannot install the filter");
      return;
    }
    if (c.refused_with != 0) {
      char byte = 0;
      iovec local{&byte, 1}, remote{&byte, 1};
      if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) >= 0 ||
          errno != c.refused_with) {
        std::printf("the filter does not refuse the call");
        return;
      }
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto written = write_minidump(fd.get(), target->pid(), tid, *body);
    std::printf("%s", written ? "written" : written.error().joined().c_str());
  });
  ASSERT_EQ(result.out, "written") << result.err;
  EXPECT_EQ(testing::thread_states(target->pid()).find_first_of("tT"), std::string::npos);
  ASSERT_TRUE(target->acknowledge());

  auto dump = MinidumpFile::load(path);
  ASSERT_TRUE(dump) << dump.error().joined();
  EXPECT_EQ(unexpected_soft_errors(*dump), std::vector<std::string>{});
  expect_whole_dump(*dump, 3, LIVE_TARGET);
  auto status = target->quit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReadFallbackTest,
                         ::testing::Values(ReadCase{"EPERM", EPERM}, ReadCase{"ENOSYS", ENOSYS},
                                           ReadCase{"EACCES", EACCES}, ReadCase{"ENOMEM", ENOMEM},
                                           ReadCase{"EINVAL", EINVAL}, ReadCase{"EFAULT", EFAULT},
                                           ReadCase{"FxsaveSoftwareBytesDiffer", 0, true},
                                           ReadCase{"EACCESAndFxsaveSoftwareBytesDiffer", EACCES,
                                                    true}),
                         vamu::testing::RowName());

// ---------------------------------------------------------------------------------------
// A /proc that describes another pid namespace: a process and the writer in a pid namespace of
// their own (made as `unshare -p -f` makes it) that still see the outer /proc, where their
// process ids name other processes.

struct NamespaceCase {
  const char* name;
  bool application_first;  // the application is the namespace's first process (pid 1)
};

void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

class PidNamespaceTest : public ::testing::TestWithParam<NamespaceCase> {};

// Receives one crash on a socket in `dir` and dumps its sender, printing "written" or the error.
// `ready` is written a byte once the socket listens.
void receive_and_dump(const std::string& dir, int ready) {
  auto socket = testing::CrashSocket::open(dir);
  if (!socket) {
    std::printf("no socket: %s", socket.error().joined().c_str());
    return;
  }
  if (ready >= 0) {
    (void)!::write(ready, "r", 1);
    ::close(ready);
  }
  auto crash = socket->receive_crash();
  if (!crash) {
    std::printf("no crash: %s", crash.error().joined().c_str());
    return;
  }
  const std::string path = dir + "/dump.dmp";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const pid_t tid = static_cast<pid_t>(ipc::get_u32(crash->body.data() + ipc::kTidOffset));
  auto written = write_minidump(fd.get(), crash->peer_pid, tid, crash->body);
  std::printf("pid %d: %s", static_cast<int>(crash->peer_pid),
              written ? "written" : written.error().joined().c_str());
  std::fflush(stdout);
  (void)crash->acknowledge();
}

TEST_P(PidNamespaceTest, DumpFailsSayingSoAndNothingIsWritten) {
  TempDir dir;
  const auto result = vamu::testing::run_in_child({}, [&] {
    if (::unshare(CLONE_NEWPID) != 0) {
      std::printf("no pid namespace: %s", std::strerror(errno));
      return;
    }
    std::fflush(nullptr);
    const pid_t first = ::fork();  // the namespace's pid 1
    if (first == 0) {
      const std::string socket_path = dir.path() + "/crash.sock";
      if (!GetParam().application_first) {
        // The writer is pid 1; the application it starts is pid 2.
        if (::fork() == 0) {
          for (int i = 0; i < 1000 && ::access(socket_path.c_str(), F_OK) != 0; ++i)
            ::usleep(10000);
          ::execl(CRASHING_PROGRAM, CRASHING_PROGRAM, socket_path.c_str(), "null", nullptr);
          ::_exit(127);
        }
        receive_and_dump(dir.path(), -1);
        std::fflush(nullptr);
        ::_exit(0);
      }
      // The application is pid 1 once the writer, pid 2, listens.
      int ready[2];
      if (::pipe(ready) != 0) ::_exit(1);
      if (::fork() == 0) {
        ::close(ready[0]);
        receive_and_dump(dir.path(), ready[1]);
        std::fflush(nullptr);
        ::_exit(0);
      }
      ::close(ready[1]);
      char byte;
      if (::read(ready[0], &byte, 1) != 1) ::_exit(1);
      ::execl(CRASHING_PROGRAM, CRASHING_PROGRAM, socket_path.c_str(), "null", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(first, &status, 0);
  });
  // The application's pid, the writer's pid.
  const auto [app, writer] = GetParam().application_first ? std::pair(1, 2) : std::pair(2, 1);
  const std::regex expected("pid " + std::to_string(app) + ": process " + std::to_string(app) +
                            " cannot be dumped: /proc belongs to another pid namespace than this "
                            "process \\(it names it \\d+, not " +
                            std::to_string(writer) +
                            "\\), so its process ids are not this namespace's");
  EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out << result.err;
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/dump.dmp"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PidNamespaceTest,
                         ::testing::Values(NamespaceCase{"ApplicationIsPid1", true},
                                           NamespaceCase{"ApplicationIsPid2", false}),
                         vamu::testing::RowName());

}  // namespace
}  // namespace vamu
