// The entry point of vamu-reporter: chooses the UI locale, reads the command line and runs
// monitor mode (--monitor) or window mode (--show, --context). A mode's error ends the
// process with status 1 and its report on standard error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "vamu-reporter/src/cli/cli.h"
#include "vamu-reporter/src/cli/required_options.h"
#include "vamu-reporter/src/i18n/ui_locale.h"
#if VAMU_HAVE_MONITOR
#include "vamu-reporter/src/monitor/monitor_main.h"
#endif
#if VAMU_HAVE_CRASH_FILES
#include "crash_context/crash_files.h"
#endif
#if VAMU_HAVE_WINDOW
#include "vamu-reporter/src/ui/report_window.h"
#endif

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The VAMU_HAVE_* branches stand in for mode libraries that are not part of every build yet.
vamu::Status run_monitor_mode(vamu::Cli cli) {
  vamu::MonitorConfig config = vamu::require_monitor_config(std::move(cli));
#if VAMU_HAVE_MONITOR
  return vamu::monitor_main(std::move(config));
#else
  (void)config;
  return vamu::fail("monitor mode is not available in this build");
#endif
}

vamu::Status run_window_mode(vamu::Cli cli) {
  std::filesystem::path context_path = vamu::require_window_context(std::move(cli));
#if VAMU_HAVE_CRASH_FILES
  auto context = vamu::read_crash_context(context_path);
  if (!context) return tl::unexpected(std::move(context).error());
#endif
#if VAMU_HAVE_CRASH_FILES && VAMU_HAVE_WINDOW
  return vamu::run_report_window(std::move(*context), std::move(context_path));
#else
  (void)context_path;
  return vamu::fail("window mode is not available in this build");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Before the command line, so help and usage errors run under the chosen locale too.
  vamu::choose_ui_locale();

  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = vamu::parse_cli(args);
  if (auto* exit = std::get_if<vamu::ParseExit>(&parsed)) {
    write_all(exit->status == 0 ? stdout : stderr, exit->text);
    return exit->status;
  }
  vamu::Cli cli = std::get<vamu::Cli>(std::move(parsed));

  const bool monitor = cli.monitor;
  const vamu::Status result =
      monitor ? run_monitor_mode(std::move(cli)) : run_window_mode(std::move(cli));
  if (!result) {
    write_all(stderr, vamu::format_error_report(result.error()));
    return 1;
  }
  return 0;
}
