#include "cli/cli_command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/text/utf8.h"
#include "core/version.h"

namespace zephrin::cli {
namespace {

constexpr const char* kHint = "For more information, try '--help'.\n";

/// A usage error found after CLI11 has accepted the line; reported like CLI11's own.
struct UsageError {
  std::string message;
};

// CLI11 shows the trailing positional as "[ARGS...]"; it may only follow "--".
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string plain = " [ARGS...]";
    if (auto at = usage.find(plain); at != std::string::npos) usage.replace(at, plain.size(), " [-- ARGS...]");
    return usage;
  }
};

/// Rust's float grammar: optional sign, digits with an optional fraction and exponent, or the words
/// inf, infinity and nan in any case. Returns the reason on failure.
std::variant<double, std::string> parse_float_text(std::string_view text) {
  if (text.empty()) return std::string("cannot parse float from empty string");
  std::string_view rest = text;
  bool negative = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::string lower(rest);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return NAN;
  const bool plain = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  });
  if (!plain || rest.front() == '+' || rest.front() == '-') return std::string("invalid float literal");
  double value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // Out of range still means a number: Rust reads it as infinity (or zero).
  if (end != rest.data() + rest.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return std::string("invalid float literal");
  if (ec == std::errc::result_out_of_range) {
    value = lower.find("e-") == std::string::npos ? INFINITY : 0.0;
  }
  return negative ? -value : value;
}

double checked_timeout(const std::string& text) {
  if (!core::is_valid_utf8(text)) throw UsageError{"invalid UTF-8 was detected in the value of '--timeout <TIMEOUT>'"};
  auto parsed = parse_float_text(text);
  if (auto* reason = std::get_if<std::string>(&parsed))
    throw UsageError{"invalid value '" + text + "' for '--timeout <TIMEOUT>': " + *reason};
  const double seconds = std::get<double>(parsed);
  // A limit must be a span of time the run's deadline can hold.
  if (!std::isfinite(seconds) || seconds < 0)
    throw UsageError{"invalid value '" + text +
                     "' for '--timeout <TIMEOUT>': the time limit must be a finite, non-negative number of seconds"};
  return seconds;
}

/// Paths are taken as the system gives them, but never empty.
std::filesystem::path checked_path(const std::string& value, const char* name) {
  if (value.empty()) throw UsageError{std::string("a value is required for '<") + name + ">' but none was supplied"};
  return std::filesystem::path(value);
}

struct Declared {
  std::string file, second;
  bool release = false, json = false, clippy = false, write = false;
  std::vector<std::string> stray_args;  // values CLI11 put into ARGS: they did not follow "--"
  std::vector<std::string> timeout;     // zero or one value
  std::string help_topic;
};

CLI::App* add_file(CLI::App* sub, Declared& d) {
  sub->add_option("FILE", d.file)->required()->type_name("");
  return sub;
}

// Every flag of every subcommand. CLI11 would read "--json=false" as the flag set to false; a flag
// takes no value at all.
constexpr std::array<std::string_view, 4> kFlags{"--release", "--json", "--clippy", "--write"};

/// The usage error for the first flag in `args` that was given a value, if any.
std::optional<UsageError> flag_given_a_value(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    for (std::string_view flag : kFlags) {
      if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=')
        return UsageError{"unexpected value '" + arg.substr(flag.size() + 1) + "' for '" + std::string(flag) +
                          "' found; no more were expected"};
    }
  }
  return std::nullopt;
}

CLI::Option* add_bool(CLI::App* sub, const char* name, bool& target, const char* help = "") {
  auto* flag = sub->add_flag(name, target, help);
  flag->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  return flag;
}

void declare(CLI::App& app, Declared& d) {
  app.formatter(std::make_shared<UsageFormatter>());
  app.set_version_flag("-V,--version", std::string("zephrin-cli ") + core::kVersion, "Print version");
  app.require_subcommand(1);

  auto* run = add_file(app.add_subcommand("run", "Build and run a script"), d);
  add_bool(run, "--release", d.release, "Build with optimizations");
  run->add_option("--timeout", d.timeout, "Kill the script after this many seconds")
      ->type_name("TIMEOUT")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_bool(run, "--json", d.json, "Print one JSON object with the result instead of streaming text");
  run->add_option("ARGS", d.stray_args, "Arguments passed to the script")->type_name("");

  auto* test = add_file(app.add_subcommand("test", "Run the script's #[test] functions"), d);
  add_bool(test, "--release", d.release);
  add_bool(test, "--json", d.json);

  auto* check = add_file(app.add_subcommand("check", "Report diagnostics without running"), d);
  add_bool(check, "--clippy", d.clippy);
  add_bool(check, "--json", d.json);

  auto* fmt = add_file(
      app.add_subcommand("fmt", "Format a script with rustfmt (prints it, or rewrites the file with --write)"), d);
  add_bool(fmt, "--write", d.write);

  auto* exp = add_file(app.add_subcommand("export", "Write the script as a standalone Cargo package"), d);
  exp->add_option("DIR", d.second)->required()->type_name("");

  auto* build = add_file(app.add_subcommand("build", "Build a release exe of the script"), d);
  build->add_option("OUT", d.second)->required()->type_name("");

  app.add_subcommand("metrics", "p50 / p95 / max of every recorded timing");

  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
  help->add_option("COMMAND", d.help_topic)->type_name("");
}

std::string program_name(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return "zephrin-cli";
  auto name = std::filesystem::path(argv.front()).filename().string();
  return name.empty() ? argv.front() : name;
}

/// The usage line of the subcommand being parsed (or of the command).
std::string usage_of(const CLI::App& app, const std::string& program) {
  auto formatter = std::make_shared<UsageFormatter>();
  auto chosen = app.get_subcommands();
  if (!chosen.empty()) return formatter->make_usage(chosen.front(), program + " " + chosen.front()->get_name());
  return formatter->make_usage(&app, program);
}

ParseExit usage_exit(const CLI::App& app, const std::string& program, std::string message) {
  return ParseExit{2, "", "error: " + std::move(message) + "\n\n" + usage_of(app, program) + "\n" + kHint};
}

CliCommand build_command(const std::string& name, Declared& d, std::vector<std::string> tail) {
  if (name == "run") {
    if (!d.stray_args.empty())
      throw UsageError{"unexpected argument '" + d.stray_args.front() + "' (script arguments follow '--')"};
    for (const auto& arg : tail)
      if (!core::is_valid_utf8(arg)) throw UsageError{"invalid UTF-8 was detected in one or more arguments"};
    RunCommand run{checked_path(d.file, "FILE"), d.release, std::nullopt, d.json, std::move(tail)};
    if (!d.timeout.empty()) run.timeout = checked_timeout(d.timeout.front());
    return run;
  }
  if (name == "test") return TestCommand{checked_path(d.file, "FILE"), d.release, d.json};
  if (name == "check") return CheckCommand{checked_path(d.file, "FILE"), d.clippy, d.json};
  if (name == "fmt") return FmtCommand{checked_path(d.file, "FILE"), d.write};
  if (name == "export") return ExportCommand{checked_path(d.file, "FILE"), checked_path(d.second, "DIR")};
  if (name == "build") return BuildCommand{checked_path(d.file, "FILE"), checked_path(d.second, "OUT")};
  if (name == "metrics") return MetricsCommand{};
  throw UsageError{"the subcommand '" + name + "' wasn't recognized"};
}

ParseOutcome parse_checked(const std::vector<std::string>& argv) {
  const std::string program = program_name(argv);
  CLI::App app{"Build and run Zephrin scripts from the command line", program};
  Declared d;
  declare(app, d);
  // App::help() shows the chosen subcommand's help; this is always the command's own.
  auto top_help = [&] { return app.get_formatter()->make_help(&app, program, CLI::AppFormatMode::Normal); };
  if (argv.size() <= 1) return ParseExit{2, "", top_help()};

  // Under run, everything after the first "--" belongs to the script, later "--" included.
  std::vector<std::string> head(argv.begin(), argv.end());
  std::vector<std::string> tail;
  if (head.size() > 1 && head[1] == "run") {
    auto dash = std::find(head.begin() + 2, head.end(), std::string("--"));
    if (dash != head.end()) {
      tail.assign(dash + 1, head.end());
      head.erase(dash, head.end());
    }
    // CLI11 reads "--timeout=" as a missing value; it is an empty one.
    for (auto at = std::find(head.begin(), head.end(), std::string("--timeout=")); at != head.end();
         at = std::find(at, head.end(), std::string("--timeout="))) {
      *at = "--timeout";
      at = head.insert(at + 1, std::string()) + 1;
    }
  }
  // CLI11 takes the arguments in reverse order, without the program's path.
  std::vector<std::string> reversed(head.rbegin(), head.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, app.help(), ""};
  } catch (const CLI::CallForVersion& e) {
    return ParseExit{0, std::string(e.what()) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    const std::string& first = argv[1];
    if (app.get_subcommands().empty() && !first.starts_with("-"))
      return usage_exit(app, program, "unrecognized subcommand '" + first + "'");
    return usage_exit(app, program, e.what());
  }
  if (auto refused = flag_given_a_value(head)) return usage_exit(app, program, refused->message);
  auto chosen = app.get_subcommands();
  const std::string name = chosen.empty() ? std::string() : chosen.front()->get_name();
  if (name.empty()) return usage_exit(app, program, "a subcommand is required but one was not provided");
  if (name == "help") {
    if (d.help_topic.empty()) return ParseExit{0, top_help(), ""};
    for (const auto* sub : app.get_subcommands({}))
      if (sub->get_name() == d.help_topic) return ParseExit{0, sub->help(program), ""};
    return usage_exit(app, program, "unrecognized subcommand '" + d.help_topic + "'");
  }
  try {
    return build_command(name, d, std::move(tail));
  } catch (const UsageError& e) {
    return usage_exit(app, program, e.message);
  }
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) {
  try {
    return parse_checked(argv);
  } catch (const std::exception& e) {  // CLI11 set-up or memory; still a clean usage failure
    return ParseExit{2, "", std::string("error: ") + e.what() + "\n"};
  }
}

}  // namespace zephrin::cli
