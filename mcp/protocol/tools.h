// tools/list and tools/call on a `Service`, with their params read and their results written as
// MCP defines them; what the tools are and do is the program's.
#pragma once

#include <expected>
#include <functional>

#include "mcp/protocol/service.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

using ListToolsHandler = std::function<core::async::awaitable<ListToolsResult>(ListToolsParams, RequestContext)>;

/// A tool's answer (also a failed tool's, with `is_error`), or a protocol error.
using CallToolOutcome = std::expected<CallToolResult, jsonrpc::Error>;
using CallToolHandler = std::function<core::async::awaitable<CallToolOutcome>(CallToolParams, RequestContext)>;

/// Registers tools/list and tools/call; fails when either is registered already.
[[nodiscard]] core::Result<void> register_tools(Service& service, ListToolsHandler list, CallToolHandler call);

}  // namespace zephrin::mcp
