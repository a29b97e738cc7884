// Values follow their option as the next argument or after "=" in the same argument; a
// separate argument that begins with "-" is always read as an option, never as a value.
// Arguments are echoed in messages with each ill-formed UTF-8 sequence shown as U+FFFD.
#include "vamu-reporter/src/cli/arg_parser.h"

#include <algorithm>

#include "base/utf8.h"

namespace vamu {
namespace {

// Gives "--monitor" for a flag and "--app-pid <APP_PID>" for an option with a value. Error
// messages and help_text both use this form, and help_text also measures its column with it.
std::string display(const OptionDef& option) {
  std::string out = "--" + std::string(option.name);
  if (option.kind != ValueKind::Flag) out += " <" + std::string(option.value_name) + ">";
  return out;
}

std::string join(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::string_view item : items) {
    // The separator depends on the text so far, so an empty first item would get no comma after
    // it.
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

ParseExit usage_error(std::string_view program, const std::string& text,
                      const std::string& detail = "") {
  // A non-empty detail must bring its own newline. The "\n" before "Usage:" then leaves one blank
  // line whether or not there is a detail.
  return ParseExit{kUsageErrorStatus, "error: " + text + "\n" + detail +
                                          "\nUsage: " + std::string(program) +
                                          " [OPTIONS]\n\nFor more information, try '--help'.\n"};
}

// `reason` continues the first line; `detail` is a line of its own below it.
ParseExit invalid_value(std::string_view program, const OptionDef& option, std::string_view raw,
                        const std::string& reason, const std::string& detail = "") {
  return usage_error(
      program, "invalid value '" + utf8::lossy(raw) + "' for '" + display(option) + "'" + reason,
      detail);
}

ParseExit value_required(std::string_view program, const OptionDef& option) {
  return usage_error(program,
                     "a value is required for '" + display(option) + "' but none was supplied");
}

// The value as a signed 64-bit decimal ("+" or "-" allowed), then checked against 0..=2^32-1.
std::variant<std::uint32_t, std::string> parse_unsigned32(std::string_view raw) {
  std::string_view digits = raw;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Only one sign was removed, so "", "+", "--5" and " 5" all end here.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string("expected a decimal integer");
  }
  // Digits are accumulated as a negative number so that the smallest 64-bit value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    const std::int64_t d = c - '0';
    // Tests before multiplying, because signed overflow is undefined. Division rounds toward zero,
    // which gives the smallest value that still fits. For d = 8 the bound is -922337203685477580,
    // and that value goes on to exactly INT64_MIN; for d = 9 the bound is -922337203685477579, so
    // the same value is refused.
    if (value < (INT64_MIN + d) / 10) {
      return std::string(negative ? "number too small for a 64-bit integer"
                                  : "number too large for a 64-bit integer");
    }
    value = value * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 must be refused before the
    // negation. With a minus sign the same digits are a valid 64-bit number and fail only the
    // range check below.
    if (value == INT64_MIN) return std::string("number too large for a 64-bit integer");
    value = -value;
  }
  // "-0" has become 0 and passes, while "-5" and "4294967296" are reported as out of range. The
  // message shows the number as parsed, without a plus sign or leading zeros.
  if (value < 0 || value > 4294967295) {
    return std::to_string(value) + " is not in 0..=4294967295";
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

const OptionValue* ParsedArgs::find(std::string_view name) const {
  // The result points into values, so adding another entry can invalidate it.
  for (const auto& [option, value] : values) {
    if (option == name) return &value;
  }
  return nullptr;
}

std::string program_name(const CommandDef& command, std::span<const std::string> args) {
  if (args.empty()) return std::string(command.name);
  // Trailing slashes are dropped first, so "/opt/vamu/" gives "vamu". A lone "/" is kept, leaves
  // an empty last component and falls back to the command's name.
  std::string_view path = args[0];
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The result goes into messages without utf8::lossy, so a name that is not UTF-8 must not get
  // through.
  if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) {
    return std::string(command.name);
  }
  return std::string(last);
}

std::string help_text(const CommandDef& command, std::string_view program) {
  // The width is at least 10 and grows to the widest option, which keeps the unsigned subtraction
  // in the lambda below from wrapping. With a widest option of 35 characters, "--app-path
  // <APP_PATH>" (21) is followed by 35 - 21 + 2 = 16 spaces.
  std::size_t width = std::string_view("-h, --help").size();
  for (const OptionDef& option : command.options) width = std::max(width, display(option).size());
  auto line = [&](std::string_view prefix, const std::string& left, const std::string& help) {
    return std::string(prefix) + left + std::string(width - left.size() + 2, ' ') + help + "\n";
  };
  std::string out = std::string(command.about) + "\n\nUsage: " + std::string(program) +
                    " [OPTIONS]\n\nOptions:\n";
  for (const OptionDef& option : command.options) {
    std::string help(option.help);
    if (option.kind == ValueKind::Choice) {
      help += " [possible values: " + join(option.possible_values) + "]";
    }
    out += line("      ", display(option), help);
  }
  // "  -h, " is six characters, like the blank prefix of the other options, so the long names line
  // up.
  out += line("  -h, ", "--help", "Print help");
  return out;
}

std::variant<ParsedArgs, ParseExit> parse_args(const CommandDef& command,
                                               std::span<const std::string> args) {
  const std::string program = program_name(command, args);
  ParsedArgs parsed;
  // Starts after the program path; an empty span or a lone path gives a ParsedArgs without values.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help wins over whatever follows it, but an error in an earlier argument has already
    // returned.
    if (arg == "-h" || arg == "--help") return ParseExit{0, help_text(command, program)};
    // Refuses plain words, an empty argument, a bare "--" and short options other than an exact
    // "-h".
    if (!arg.starts_with("--") || arg.size() == 2) {
      return usage_error(program, "unexpected argument '" + utf8::lossy(arg) + "' found");
    }
    const std::string_view body = arg.substr(2);
    const auto eq = body.find('=');
    // Splits at the first "=" only, so "--ipc=a=b" has the value "a=b". Without "=", eq is npos
    // and substr takes the whole body.
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);

    // A plain "--help" returned above, so an "=" was found and attached holds a value.
    if (name == "help") {  // "--help=..."
      return usage_error(program, "unexpected value '" + utf8::lossy(*attached) +
                                      "' for '--help' found; no more were expected");
    }
    const auto option = std::find_if(command.options.begin(), command.options.end(),
                                     [&](const OptionDef& o) { return o.name == name; });
    if (option == command.options.end()) {
      return usage_error(program, "unexpected argument '" + utf8::lossy(arg) + "' found");
    }
    // Tested before the value is read, so "--ipc a --ipc" reports the repetition and not a missing
    // value.
    if (parsed.find(option->name) != nullptr) {
      return usage_error(program,
                         "the argument '" + display(*option) + "' cannot be used multiple times");
    }
    if (option->kind == ValueKind::Flag) {
      if (attached) {
        return usage_error(program, "unexpected value '" + utf8::lossy(*attached) + "' for '" +
                                        display(*option) + "' found; no more were expected");
      }
      // The stored name is the definition's view, not a view of the argument. It stays valid as
      // long as the text behind OptionDef::name does.
      parsed.values.emplace_back(option->name, true);
      continue;
    }

    std::string_view raw;
    // An attached value may be empty or begin with "-". A separate one may be empty too, but
    // "--app-pid -5" reports a missing value, while "--app-pid=-5" reaches the range check.
    if (attached) {
      raw = *attached;
    } else if (i + 1 < args.size() && !args[i + 1].starts_with('-')) {
      raw = args[++i];
    } else {
      return value_required(program, *option);
    }

    switch (option->kind) {
      case ValueKind::Text:
        if (!utf8::is_valid(raw)) {
          return usage_error(program, "invalid UTF-8 was detected in one or more arguments");
        }
        parsed.values.emplace_back(option->name, std::string(raw));
        break;
      case ValueKind::Path:
        // An empty path counts as no value, whether written "--context=" or as a separate empty
        // argument.
        if (raw.empty()) return value_required(program, *option);
        parsed.values.emplace_back(option->name, std::string(raw));
        break;
      case ValueKind::Unsigned32: {
        auto number = parse_unsigned32(raw);
        if (auto* reason = std::get_if<std::string>(&number)) {
          return invalid_value(program, *option, raw, ": " + *reason);
        }
        parsed.values.emplace_back(option->name, std::get<std::uint32_t>(number));
        break;
      }
      case ValueKind::Choice:
        // Compares whole bytes, so "True" does not match "true".
        if (std::find(option->possible_values.begin(), option->possible_values.end(), raw) ==
            option->possible_values.end()) {
          return invalid_value(program, *option, raw, "",
                               "  [possible values: " + join(option->possible_values) + "]\n");
        }
        parsed.values.emplace_back(option->name, std::string(raw));
        break;
      // Flags were stored and left the loop body above; the case only completes the switch.
      case ValueKind::Flag:
        break;
    }
  }
  return parsed;
}

}  // namespace vamu
