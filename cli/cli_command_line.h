// The command line of zephrin_cli: seven subcommands with their options and positionals, parsed once
// at start-up into one `CliCommand`, or into the text and exit code that end the process at once
// (help, version, usage errors).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephrin::cli {

struct RunCommand {
  std::filesystem::path file;
  bool release = false;
  /// Seconds; finite and not negative (anything else is a usage error).
  std::optional<double> timeout;
  bool json = false;
  /// Everything after the first "--", in order.
  std::vector<std::string> args;
  bool operator==(const RunCommand&) const = default;
};

struct TestCommand {
  std::filesystem::path file;
  bool release = false;
  bool json = false;
  bool operator==(const TestCommand&) const = default;
};

struct CheckCommand {
  std::filesystem::path file;
  bool clippy = false;
  bool json = false;
  bool operator==(const CheckCommand&) const = default;
};

struct FmtCommand {
  std::filesystem::path file;
  bool write = false;
  bool operator==(const FmtCommand&) const = default;
};

struct ExportCommand {
  std::filesystem::path file;
  std::filesystem::path dir;
  bool operator==(const ExportCommand&) const = default;
};

struct BuildCommand {
  std::filesystem::path file;
  std::filesystem::path out;
  bool operator==(const BuildCommand&) const = default;
};

struct MetricsCommand {
  bool operator==(const MetricsCommand&) const = default;
};

/// The one command a process runs.
using CliCommand =
    std::variant<RunCommand, TestCommand, CheckCommand, FmtCommand, ExportCommand, BuildCommand, MetricsCommand>;

/// A command line that ends the process before any command runs: the text for standard output or
/// standard error and the exit code (0 for help and version, 2 for usage errors).
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
  bool operator==(const ParseExit&) const = default;
};

using ParseOutcome = std::variant<CliCommand, ParseExit>;

/// Parses `argv` (the program's own path first, as the operating system passed it). Never throws.
ParseOutcome parse_command_line(const std::vector<std::string>& argv);

}  // namespace zephrin::cli
