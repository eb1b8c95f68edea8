// The failure value of a program's main: an outermost message over its causes, which the process
// entry reports as "Error: ..." on standard error before it exits with code 1.
#pragma once

#include <string>
#include <vector>

namespace zephrin::core {

struct ErrorChain {
  std::string message;
  /// Outermost first.
  std::vector<std::string> causes;
};

/// The message, then, with causes, a blank line, "Caused by:" and each cause (indented by four,
/// or numbered from 0 in five columns when there are two or more).
std::string format_error_chain(const ErrorChain& error);

/// What the process entry writes to standard error: "Error: ", the chain, a line feed.
std::string format_error_report(const ErrorChain& error);

}  // namespace zephrin::core
