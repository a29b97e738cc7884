// A small parser for commands made only of long options: the value rules, help text and
// usage-error messages of the reporter's command line. Arguments are raw bytes as the
// operating system passed them; only text values have to be UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vamu {

enum class ValueKind : std::uint8_t {
  Flag,        // takes no value
  Text,        // valid UTF-8, may be empty
  Path,        // any bytes, not empty
  Unsigned32,  // a signed 64-bit decimal integer in 0..=4294967295
  Choice,      // exactly one of the possible values, case-sensitive
};

struct OptionDef {
  std::string_view name;        // long name without "--"
  std::string_view value_name;  // shown as <VALUE_NAME>; empty for a flag
  ValueKind kind = ValueKind::Text;
  std::vector<std::string_view> possible_values;  // for Choice, in the order shown
  std::string_view help;
};

struct CommandDef {
  std::string_view name;  // the program name when the first argument gives none
  std::string_view about;
  std::vector<OptionDef> options;
};

// true for a flag, the bytes for Text, Path and Choice, the number for Unsigned32.
using OptionValue = std::variant<bool, std::string, std::uint32_t>;

// The options that were given, each once, with their checked values.
struct ParsedArgs {
  std::vector<std::pair<std::string_view, OptionValue>> values;

  // The value of the option with this long name; nothing when it was not given.
  const OptionValue* find(std::string_view name) const;
};

// The parse ends the process instead: status 0 with the help for standard output, or
// status 2 with a usage error for standard error.
struct ParseExit {
  int status = 0;
  std::string text;
  bool operator==(const ParseExit&) const = default;
};

inline constexpr int kUsageErrorStatus = 2;

// Parses args (args[0] is the program path). Returns the values, or the help or the first
// usage error in argument order.
std::variant<ParsedArgs, ParseExit> parse_args(const CommandDef& command,
                                               std::span<const std::string> args);

// The last path component of args[0] when it is UTF-8, else the command's name.
std::string program_name(const CommandDef& command, std::span<const std::string> args);

// The help: about text, usage line and every option with its value name and help text.
std::string help_text(const CommandDef& command, std::string_view program);

}  // namespace vamu
