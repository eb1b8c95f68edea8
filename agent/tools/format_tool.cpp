/*
 * Formats a script through the host's engine and reports whether the text changed, turning a
 * formatting error into a failed tool result.
 */
#include "agent/tools/format_tool.h"

#include "core/engine/format_script.h"

namespace zephrin::agent {

PendingToolResult<FormatScriptResult> format_script(std::shared_ptr<ToolHost> host, FormatScriptRequest request) {
  auto formatted = co_await core::format_script_code(*host->engine, request.code);
  if (!formatted) co_return std::unexpected(ToolError::failed(std::move(formatted.error())));
  // Must be compared before the next line moves the formatted text away.
  const bool changed = *formatted != request.code;
  co_return FormatScriptResult{std::move(*formatted), changed};
}

}  // namespace zephrin::agent
