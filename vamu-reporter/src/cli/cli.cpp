// The option table of the reporter and the step from checked values to the Cli record.
#include "vamu-reporter/src/cli/cli.h"

namespace vamu {
namespace {

// An absent option gives nullopt, but one given with an empty value gives "". Use it only for
// Text, Path and Choice options: std::get throws when the stored value is a bool or a number.
std::optional<std::string> text(const ParsedArgs& parsed, std::string_view name) {
  if (const OptionValue* v = parsed.find(name)) return std::get<std::string>(*v);
  return std::nullopt;
}

}  // namespace

// The accepted names must stay equal to the possible values of "show" in build_cli, or the parser
// would accept a value that turns into nullopt here.
std::optional<ShowMode> parse_show_mode(std::string_view raw) {
  if (raw == "crash") return ShowMode::Crash;
  if (raw == "panic") return ShowMode::Panic;
  return std::nullopt;
}

// parse_cli looks the options up by these same names and reads each value by its kind, so a
// changed name or kind has to be changed there too. The names are string literals, so the views in
// ParsedArgs outlive the temporary CommandDef that parse_cli passes.
CommandDef build_cli() {
  using K = ValueKind;
  return CommandDef{
      "vamu-reporter",
      "Vamu crash reporter \u2013 out-of-process crash/panic UI",
      {
          {"monitor",
           "",
           K::Flag,
           {},
           "Run as a background monitor attached to the main process via IPC"},
          {"ipc", "IPC", K::Text, {}, "IPC socket name (required in monitor mode)"},
          {"app-pid", "APP_PID", K::Unsigned32, {}, "PID of the crashed application process"},
          {"app-path",
           "APP_PATH",
           K::Path,
           {},
           "Path to the main application binary (for restart)"},
          {"telemetry", "TELEMETRY", K::Choice, {"true", "false"}, "Whether telemetry is enabled"},
          {"dsn", "DSN", K::Text, {}, "Sentry DSN for minidump upload"},
          {"release", "RELEASE", K::Text, {}, "Application release version string"},
          {"release-channel",
           "RELEASE_CHANNEL",
           K::Text,
           {},
           "Release channel of the app build, tagged on reporter events"},
          {"machine-id",
           "MACHINE_ID",
           K::Text,
           {},
           "Stable machine identifier forwarded by the main process"},
          {"show", "SHOW", K::Choice, {"crash", "panic"}, "Show the reporter UI in the given mode"},
          {"context",
           "CONTEXT",
           K::Path,
           {},
           "Path to the crash context JSON file (required in show mode)"},
      }};
}

std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args) {
  auto result = parse_args(build_cli(), args);
  if (auto* exit = std::get_if<ParseExit>(&result)) return std::move(*exit);
  const ParsedArgs& parsed = std::get<ParsedArgs>(result);

  Cli cli;
  // A flag is stored only when given, so its presence is the value.
  cli.monitor = parsed.find("monitor") != nullptr;
  cli.ipc = text(parsed, "ipc");
  if (const OptionValue* v = parsed.find("app-pid")) cli.app_pid = std::get<std::uint32_t>(*v);
  if (auto path = text(parsed, "app-path")) cli.app_path = std::filesystem::path(std::move(*path));
  // The parser lets only "true" and "false" through, so anything but "true" here means false.
  // Without the option the field stays unset, which differs from false.
  if (auto telemetry = text(parsed, "telemetry")) cli.telemetry = *telemetry == "true";
  cli.dsn = text(parsed, "dsn");
  cli.release = text(parsed, "release");
  cli.release_channel = text(parsed, "release-channel");
  cli.machine_id = text(parsed, "machine-id");
  // The parser has already limited the value to the two known names, so a given --show ends up
  // set.
  if (auto show = text(parsed, "show")) cli.show = parse_show_mode(*show);
  if (auto path = text(parsed, "context")) cli.context = std::filesystem::path(std::move(*path));
  return cli;
}

}  // namespace vamu
