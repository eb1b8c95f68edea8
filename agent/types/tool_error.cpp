/*
 * Builds the text the agent reads for a failed tool call, worded by the error's kind.
 */
#include "agent/types/tool_error.h"

#include <fmt/format.h>

#include "core/text/text_start.h"

namespace zephrin::agent {

std::string ToolError::display() const {
  switch (kind) {
    case Kind::Failed:
    case Kind::Unsupported: return text;
    case Kind::InvalidArguments: return fmt::format("invalid arguments for {}: {}", tool, text);
    case Kind::UnknownTool: return fmt::format("unknown tool '{}'", core::text_start(text));
    case Kind::Declined: return "The user declined: " + text;
    case Kind::Cancelled: return "cancelled";
  }
  // Every enumerator returns above; this covers a kind cast from some other number.
  return text;
}

}  // namespace zephrin::agent
