// Kill, restart and safe mode. The kill is the safe form: a pid named in a report may have
// been reused by another program by the time the user presses a button.
#include "vamu-reporter/src/ui/process_actions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/boot_clock.h"
#include "base/file_io.h"
#include "base/proc_stat.h"
#include "base/spawn_detached.h"
#include "base/unique_fd.h"
#include "crash_context/crash_files.h"
#include "crash_context/rfc3339.h"
#include "data_dirs/data_root.h"
#include "data_dirs/safe_mode_marker.h"
#include "vamu-reporter/src/log/monitor_log.h"

extern char** environ;

namespace vamu {

namespace {

// Slack for the coarse clocks on both sides of the comparison.
constexpr auto kStartSlack = std::chrono::seconds(1);

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
  const auto stat = read_proc_stat(static_cast<pid_t>(pid));
  if (!stat) return std::nullopt;
  const std::uint64_t start_ticks = stat->start_ticks;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  timespec real{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const auto since_boot = seconds(boot.tv_sec) + nanoseconds(boot.tv_nsec);
  const auto now = seconds(real.tv_sec) + nanoseconds(real.tv_nsec);
  const auto started =
      nanoseconds(static_cast<long long>(start_ticks) * 1'000'000'000LL / ticks_per_second);
  return system_clock::time_point(
      duration_cast<system_clock::duration>(now - since_boot + started));
}

std::optional<std::string> reason_not_the_app(std::uint32_t pid, const std::string& app_path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // Real and effective user of the process, the first two numbers of "Uid:".
  const auto uids = read_proc_status_field(static_cast<pid_t>(pid), "Uid");
  unsigned long real = 0, effective = 0;
  if (!uids || std::sscanf(uids->c_str(), "%lu %lu", &real, &effective) != 2) {
    return std::string("its owner cannot be read");
  }
  if (real != ::getuid() || effective != ::getuid())
    return std::string("it belongs to another user");

  struct stat running {
  }, named{};
  const std::string exe = proc + "/exe";
  if (::stat(exe.c_str(), &running) != 0)
    return "its executable cannot be read: " + os_error_text(errno);
  if (::stat(app_path.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
      running.st_ino == named.st_ino) {
    return std::nullopt;
  }
  // The application's file was replaced on disk (an update) since the process started: the
  // process still names the old file by the same path.
  char target[PATH_MAX];
  const ssize_t n = ::readlink(exe.c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string link(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
    char resolved[PATH_MAX];
    if (link == app_path ||
        (::realpath(app_path.c_str(), resolved) != nullptr && link == resolved)) {
      return std::nullopt;
    }
  }
  return "it is not running " + app_path;
}

std::optional<bool> started_after_report(std::uint32_t pid, const ReportTime& report) {
  if (report.since_boot_ns) {
    // Later than now on this boot's clock: a report of an earlier boot, whose application
    // has ended with it.
    const auto now = boot_clock_now_ns();
    if (now && *report.since_boot_ns > *now) return true;
    const auto started = process_start_boot_ns(static_cast<pid_t>(pid));
    if (!started) return std::nullopt;
    return *started > *report.since_boot_ns;
  }
  // A report from before the boot-relative time was noted: the wall clock, which a step
  // between the report and now misleads.
  if (!report.wall) return std::nullopt;
  const auto started = process_start_time(pid);
  if (!started) return std::nullopt;
  return *started > *report.wall + kStartSlack;
}

KillOutcome kill_reported_process(std::uint32_t pid, const ReportTime& report,
                                  const std::string& app_path) {
  if (pid == 1) return {KillOutcome::Refused, 0, "pid 1 is never signalled"};
  // The pidfd pins the process: from here on its pid cannot name a newer process for us, and
  // the /proc files read below are of this process as long as the signal below can reach it.
  UniqueFd fd(pidfd_open(static_cast<pid_t>(pid)));
  if (fd.get() < 0) return {errno == ESRCH ? KillOutcome::Gone : KillOutcome::Failed, errno, ""};
  // A pid reused before the pidfd was opened shows a start after the report.
  const auto after = started_after_report(pid, report);
  if (!after || *after) return {KillOutcome::Gone, ESRCH, ""};
  // A crashed application its parent has not reaped yet has ended all the same; its
  // executable can no longer be read, so it is not questioned.
  const auto stat = read_proc_stat(static_cast<pid_t>(pid));
  if (!stat || stat->state == 'Z' || stat->state == 'X') return {KillOutcome::Gone, ESRCH, ""};
  if (auto why = reason_not_the_app(pid, app_path)) {
    // Gone in the meantime: nothing to say.
    if (pidfd_send_signal(fd.get(), 0) != 0 && errno == ESRCH)
      return {KillOutcome::Gone, ESRCH, ""};
    return {KillOutcome::Refused, 0, std::move(*why)};
  }
  if (pidfd_send_signal(fd.get(), SIGKILL) != 0) {
    return {errno == ESRCH ? KillOutcome::Gone : KillOutcome::Failed, errno, ""};
  }
  return {KillOutcome::Signalled, 0, ""};
}

void terminate_app(ReporterApp& app) {
  if (app.app_terminated) return;
  app.app_terminated = true;
  const auto pid = app.context.app_pid;
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX)) return;
  const ReportTime report{parse_rfc3339(app.context.timestamp), app.context.since_boot_ns};
  // Without a readable report time the process cannot be told apart from a newcomer.
  if (!report.wall && !report.since_boot_ns) return;
  const KillOutcome outcome = kill_reported_process(*pid, report, app.context.app_path);
  const std::string who = "(pid Some(" + std::to_string(*pid) + ")): ";
  switch (outcome.kind) {
    case KillOutcome::Signalled:
    case KillOutcome::Gone:
      return;
    case KillOutcome::Refused:
      // Not the application: treated as already gone.
      window_log("not terminating app " + who +
                 "the process is not the application: " + outcome.why);
      return;
    case KillOutcome::Failed:
      window_log("failed to terminate app " + who + os_error_text(outcome.errnum));
      return;
  }
}

Status restart_app(const CrashContext& context) {
  char resolved[PATH_MAX];
  if (::realpath(context.app_path.c_str(), resolved) == nullptr) return fail(os_error(errno));
  struct stat st {};
  if (::stat(resolved, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("restart target is not a file");

  static constexpr std::string_view kRecovery = "VAMU_CRASH_RECOVERY=";
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(kRecovery)) continue;
    env_strings.emplace_back(*e);
  }
  env_strings.push_back(std::string(kRecovery) + "1");
  // Started as this window was (the signals, their mask and the descriptor limit the monitor
  // found at its start), whatever the window ignores or handles for itself.
  return spawn_detached(resolved, {}, env_strings);
}

Status arm_safe_mode() {
  auto root = app_data_root();
  if (!root) return fail(root.error());
  SafeModeMarker marker;
  marker.version = 1;
  marker.source = SafeModeSource::ReporterManual;
  marker.requested_at = now_rfc3339();
  return write_safe_mode_marker(safe_mode_marker_path(*root), marker);
}

}  // namespace vamu
