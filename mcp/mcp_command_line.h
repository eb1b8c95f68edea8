// The command line of zephrin_mcp: one flag, --attach, and the parser's help and version.
#pragma once

#include <variant>

namespace zephrin::mcp {

struct CommandLine {
  bool attach = false;
};

/// The parsed command line, or the exit code when help or version was printed (0) or the
/// arguments were refused with a usage error on stderr (2).
std::variant<CommandLine, int> parse_command_line(int argc, char** argv);

}  // namespace zephrin::mcp
