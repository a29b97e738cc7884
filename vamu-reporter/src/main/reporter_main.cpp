// The entry point's work: locale, command line, the mode, the exit status.
#include "vamu-reporter/src/main/reporter_main.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/process_setup.h"
#include "crash_context/crash_files.h"
#include "vamu-reporter/src/cli/cli.h"
#include "vamu-reporter/src/cli/required_options.h"
#include "vamu-reporter/src/i18n/ui_locale.h"
#include "vamu-reporter/src/ui/report_window.h"

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

vamu::Status run_monitor_mode(vamu::Cli cli, vamu::MonitorHooks hooks) {
  vamu::MonitorConfig config = vamu::require_monitor_config(std::move(cli));
  // The monitor needs few descriptors, but needs them: the application may start it holding
  // many without close-on-exec, and under a low soft limit.
  vamu::close_inherited_descriptors();
  vamu::raise_descriptor_limit();
  return vamu::monitor_main(std::move(config), std::move(hooks));
}

vamu::Status run_window_mode(vamu::Cli cli) {
  std::filesystem::path context_path = vamu::require_window_context(std::move(cli));
  auto context = vamu::read_crash_context(context_path);
  if (!context) return tl::unexpected(std::move(context).error());
  return vamu::run_report_window(std::move(*context), std::move(context_path));
}

}  // namespace

namespace vamu {

int reporter_main(int argc, char** argv, MonitorHooks hooks) {
  // What a started program gets back: the signals, mask and descriptor limit as the
  // application gave them, whatever this process changes for itself from here on.
  vamu::note_started_state();
  // Before anything takes a descriptor, so that none of ours becomes standard error.
  vamu::open_standard_streams();
  // Both processes report the application's end and must outlive their surroundings: a
  // closed terminal, or a reader of standard error that went away, ends neither of them.
  vamu::ignore_hangup_and_broken_pipe();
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
  const vamu::Status result = monitor ? run_monitor_mode(std::move(cli), std::move(hooks))
                                      : run_window_mode(std::move(cli));
  if (!result) write_all(stderr, vamu::format_error_report(result.error()));
  const int status = result ? 0 : 1;
  if (!monitor) {
    // A detached upload worker may still be inside the HTTP client when the window closes:
    // leave without running static destructors and library clean-up under it.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}

}  // namespace vamu
