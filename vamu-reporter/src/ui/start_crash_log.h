// A report window that dies of a fatal signal before its first frame is shown (the window
// system's start-up can crash inside its libraries) still leaves a trace: one line on
// standard error and in crashes/monitor.log naming the report left on disk.
#pragma once

#include <string>

namespace vamu {

// While armed, SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT write
// "report window crashed while starting (signal <N>, <NAME>); the report stays in <path>"
// as window_log would (time-stamped in the log file, which is created if missing), then the
// signal's default action ends the process by that same signal. At most one per process.
class StartCrashLog {
 public:
  // Arms the handlers; `report_path` is the crash-context file the window was given.
  explicit StartCrashLog(const std::string& report_path);
  // disarm()
  ~StartCrashLog();
  StartCrashLog(const StartCrashLog&) = delete;
  StartCrashLog& operator=(const StartCrashLog&) = delete;

  // Puts back the handlers found when arming, where the ones armed are still in place; a
  // later crash behaves as if this had never been armed. Later calls do nothing.
  void disarm();

 private:
  bool armed_ = false;
};

}  // namespace vamu
