// Rules for the signal handler in this file. It runs on whichever thread received the signal,
// in a process that may be corrupt (its heap, its locks):
// - only async-signal-safe calls: clock_gettime, open, fstat, write, close, sigaction, raise;
// - no allocation, no locks, no stdio, no library call that might take either;
// - it reads only what was prepared before arming, which is never changed or freed after.
// The log file is opened in the handler rather than held open from the start, so a window
// that starts well neither creates monitor.log nor keeps a descriptor to it.
#include "vamu-reporter/src/ui/start_crash_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "crash_context/rfc3339.h"
#include "vamu-reporter/src/log/monitor_log.h"

namespace vamu {

namespace {

struct FatalSignal {
  int number;
  std::string_view name;
};
constexpr FatalSignal kSignals[] = {{SIGSEGV, "SIGSEGV"},
                                    {SIGBUS, "SIGBUS"},
                                    {SIGILL, "SIGILL"},
                                    {SIGFPE, "SIGFPE"},
                                    {SIGABRT, "SIGABRT"}};
constexpr std::size_t kSignalCount = std::size(kSignals);

// Everything the handler reads. Made once and never freed, so that a handler still running
// on another thread while the window disarms reads valid memory.
struct Prepared {
  std::string log_path;       // empty: standard error only
  std::string stderr_prefix;  // before the message on standard error
  std::string message_head;   // the message up to the signal number
  std::string message_tail;   // the message after the signal's name, with the newline
  std::vector<char> line;     // room for the longer of the two lines
  struct sigaction previous[kSignalCount] = {};
};

Prepared* g_prepared = nullptr;
// Taken by the first handler to run, so one crash writes one line.
std::atomic<bool> g_armed{false};

// Appends to a fixed buffer sized for the longest line.
class LineBuilder {
 public:
  explicit LineBuilder(std::vector<char>& buffer) : data_(buffer.data()) {}
  void add(std::string_view text) {
    for (const char c : text) data_[size_++] = c;
  }
  void add_number(int value) {
    char digits[12];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n > 0) data_[size_++] = digits[--n];
  }
  void add_message(const Prepared& p, const FatalSignal& signal) {
    add(p.message_head);
    add_number(signal.number);
    add(", ");
    add(signal.name);
    add(p.message_tail);
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_;
  std::size_t size_ = 0;
};

void write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_crash_line(Prepared& p, const FatalSignal& signal) {
  LineBuilder err(p.line);
  err.add(p.stderr_prefix);
  err.add_message(p, signal);
  write_fully(STDERR_FILENO, err.data(), err.size());
  if (p.log_path.empty()) return;

  // As the window's log writes its lines: appended in one write, to a regular file only.
  int fd;
  do {
    fd = ::open(p.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[kRfc3339MaxSize];
    const std::size_t stamp_size =
        format_rfc3339_to(stamp, now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
    LineBuilder line(p.line);
    line.add("[");
    line.add(std::string_view(stamp, stamp_size));
    line.add("] ");
    line.add_message(p, signal);
    write_fully(fd, line.data(), line.size());
  }
  ::close(fd);
}

void on_fatal_signal(int number) {
  if (g_armed.exchange(false)) {
    for (const FatalSignal& signal : kSignals) {
      if (signal.number == number) write_crash_line(*g_prepared, signal);
    }
  }
  // The default action and the signal once more: the process ends by this signal, as it would
  // have without the handler (a fault would also recur on return).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(number, &default_action, nullptr);
  ::raise(number);
}

}  // namespace

StartCrashLog::StartCrashLog(const std::string& report_path) {
  if (g_prepared != nullptr) return;
  WindowLogTarget target = window_log_target();
  auto* p = new Prepared;
  p->log_path = target.log_path.value_or("");
  p->stderr_prefix = std::move(target.stderr_prefix);
  p->message_head = "report window crashed while starting (signal ";
  p->message_tail = "); the report stays in " + report_path + "\n";
  // "[stamp] " or the prefix, the message, and the longest number and name.
  p->line.resize(std::max(p->stderr_prefix.size(), kRfc3339MaxSize + 3) + p->message_head.size() +
                 12 + 2 + 8 + p->message_tail.size());
  g_prepared = p;

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  // The other fatal signals wait while the handler runs on this thread.
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& signal : kSignals) sigaddset(&action.sa_mask, signal.number);
  g_armed.store(true);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kSignals[i].number, &action, &p->previous[i]);
  }
  armed_ = true;
}

StartCrashLog::~StartCrashLog() { disarm(); }

void StartCrashLog::disarm() {
  if (!armed_) return;
  armed_ = false;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i].number, nullptr, &current) == 0 &&
        current.sa_handler == on_fatal_signal) {
      ::sigaction(kSignals[i].number, &g_prepared->previous[i], nullptr);
    }
  }
  g_armed.store(false);
}

}  // namespace vamu
