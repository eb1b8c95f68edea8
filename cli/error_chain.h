// The failure value of the command-line program: an outermost message over its causes, printed by
// the process entry as "Error: ..." with exit code 1.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace zephrin::cli {

struct ErrorChain {
  std::string message;
  /// Outermost first.
  std::vector<std::string> causes;
};

/// A command's exit code, or the error that leaves the program with exit code 1.
using CommandResult = std::expected<int, ErrorChain>;

/// The message, then, with causes, a blank line, "Caused by:" and each cause (indented by four,
/// or numbered from 0 in five columns when there are two or more).
std::string format_error_chain(const ErrorChain& error);

}  // namespace zephrin::cli
