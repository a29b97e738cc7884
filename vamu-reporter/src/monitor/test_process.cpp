// fork, then (when held) a blocking read on a pipe, then execve. Everything the child
// needs is prepared before fork, since the test process has other threads.
#include "vamu-reporter/src/monitor/test_process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace vamu::monitor::testing {
namespace {
using namespace std::chrono_literals;

// Starts a program with its streams redirected, polls for its end, and reads back the files it
// wrote. A held child blocks on a pipe until release sends it one byte. The first wait status
// obtained is kept in status_, and from then on the pid is neither waited for nor signalled again.
int open_output(const std::filesystem::path& path) {
  if (path.empty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Appending lets both output streams name the same file without overwriting each other.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}
}  // namespace

Process::Process(const ProcessOptions& options) {
  // argv points into these copies, so they must stay unchanged until execve.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.environment) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int out = open_output(options.stdout_path);
  const int err = open_output(options.stderr_path);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int hold[2] = {-1, -1};
  if (options.held && ::pipe2(hold, O_CLOEXEC) != 0) hold[0] = hold[1] = -1;

  pid_ = ::fork();
  if (pid_ == 0) {
    if (hold[0] >= 0) {
      // Runs only when released; a test that gives up on the child closes the pipe.
      char c;
      ssize_t n;
      do {
        n = ::read(hold[0], &c, 1);
      } while (n < 0 && errno == EINTR);
      if (n != 1) ::_exit(125);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(126);
  }
  // The -1 from fork must not be kept as a pid: kill and waitpid would take it to mean many
  // processes or any child.
  if (pid_ < 0) pid_ = 0;
  ::close(out);
  ::close(err);
  ::close(in);
  if (hold[0] >= 0) {
    ::close(hold[0]);
    hold_fd_ = hold[1];
  }
}

Process::~Process() {
  // A stored status means the child is already reaped and its pid may have been reused, so only an
  // unreaped child is killed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (hold_fd_ >= 0) ::close(hold_fd_);
}

void Process::release() {
  if (hold_fd_ < 0) return;
  [[maybe_unused]] ssize_t n = ::write(hold_fd_, "g", 1);
  ::close(hold_fd_);
  hold_fd_ = -1;
}

// Looks at the child before the deadline, so a zero timeout still checks once. A status already
// obtained is returned again, since a child can be reaped only once.
std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return status_;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// Also reaps a child that has ended and stores its status for later calls.
bool Process::running() { return !wait_for(0ms).has_value(); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Empty lines are kept but a final line feed adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> logged_messages(const std::filesystem::path& log_file) {
  static const std::regex kLine(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z\] (.*)$)");
  std::vector<std::string> out;
  for (const auto& line : lines_of(read_file(log_file))) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    // Group 1 is the optional fraction of a second, so the message is group 2. A line that does
    // not match is kept whole, as the failed expectation does not end the loop.
    out.push_back(m.size() > 2 ? m[2].str() : line);
  }
  return out;
}

// For example, a wait status of 768 gives "exit 3" and 9 gives "signal KILL".
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + ::sigabbrev_np(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool wait_for_path(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::error_code ec;
  // With ec, a failing check counts as "not there yet" instead of throwing.
  while (!std::filesystem::exists(path, ec)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace vamu::monitor::testing
