// The reporter's command line: the command definition, and the parsed options of either
// mode (monitor mode with --monitor, window mode with --show and --context).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vamu-reporter/src/cli/arg_parser.h"

namespace vamu {

// The value of --show. The window picks its screens from the crash-context file instead.
enum class ShowMode : std::uint8_t { Crash = 0, Panic = 1 };

// "crash" or "panic", case-sensitive; nothing for any other bytes.
std::optional<ShowMode> parse_show_mode(std::string_view raw);

// One field per option; text fields are UTF-8, path fields the argument's bytes unchanged.
struct Cli {
  bool monitor = false;
  std::optional<std::string> ipc;
  std::optional<std::uint32_t> app_pid;
  std::optional<std::filesystem::path> app_path;
  std::optional<bool> telemetry;
  std::optional<std::string> dsn;
  std::optional<std::string> release;
  std::optional<std::string> release_channel;
  std::optional<std::string> machine_id;
  std::optional<ShowMode> show;
  std::optional<std::filesystem::path> context;

  bool operator==(const Cli&) const = default;
};

// The command definition: name, about text and the eleven options in help order.
CommandDef build_cli();

// Parses the process arguments (args[0] is the program path). Returns the options, or the
// help (status 0) or a usage error (status 2) to print instead. Requires no option: which
// ones a mode needs is checked afterwards.
std::variant<Cli, ParseExit> parse_cli(std::span<const std::string> args);

}  // namespace vamu
