/*
 * Resolves a tool name to its catalogue entry and awaits that entry's handler, ending early when
 * the name is unknown or a needed service is missing.
 */
#include "agent/tools/dispatcher.h"

#include "agent/tools/catalogue.h"
#include "agent/tools/service_tools.h"

namespace zephrin::agent {

PendingToolResult<Json> dispatch_tool_call(std::shared_ptr<ToolHost> host, std::string name, Json arguments,
                                           CancellationToken token) {
  const ToolDef* tool = TOOL_CATALOGUE.find(name);
  if (!tool) co_return std::unexpected(ToolError::unknown_tool(std::move(name)));
  // Comes before the arguments are read, so a missing service is reported even when they are
  // malformed.
  if (auto missing = missing_service(*host, tool->needs, tool->name)) co_return std::unexpected(std::move(*missing));
  co_return co_await tool->handler(std::move(host), tool->name, std::move(arguments), std::move(token));
}

}  // namespace zephrin::agent
