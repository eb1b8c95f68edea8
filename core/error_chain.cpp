/*
 * Renders a message and its causes as one text, keeping each multi-line cause aligned.
 */
#include "core/error_chain.h"

#include <fmt/format.h>

namespace zephrin::core {
namespace {

// Further lines of a cause line up under its first.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent);
  }
}

}  // namespace

std::string format_error_chain(const ErrorChain& error) {
  std::string out = error.message;
  // Without causes the message stands alone, with no heading.
  if (error.causes.empty()) return out;
  out += "\n\nCaused by:";
  const bool numbered = error.causes.size() > 1;
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    out += '\n';
    if (numbered) {
      // Five columns plus ": " make seven characters, the width of the indent given to the cause's
      // further lines.
      out += fmt::format("{:>5}: ", i);
      append_indented(out, error.causes[i], "       ");
    } else {
      out += "    ";
      append_indented(out, error.causes[i], "    ");
    }
  }
  return out;
}

std::string format_error_report(const ErrorChain& error) { return "Error: " + format_error_chain(error) + "\n"; }

}  // namespace zephrin::core
