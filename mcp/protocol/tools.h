// tools/list and tools/call on a `Service`, with their params read and their results written as
// MCP defines them; what the tools are and do is the program's.
#pragma once

#include <concepts>
#include <expected>
#include <utility>

#include "core/async/asio.h"
#include "mcp/protocol/service.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

/// A tool's answer (also a failed tool's, with `is_error`), or a protocol error.
using CallToolOutcome = std::expected<CallToolResult, jsonrpc::Error>;

/// Answers tools/list: `awaitable<ListToolsResult>(ListToolsParams, RequestContext)`.
template <class F>
concept ListToolsHandler =
    std::copy_constructible<F> &&
    std::is_invocable_r_v<core::async::awaitable<ListToolsResult>, const F&, ListToolsParams, RequestContext>;

/// Answers tools/call: `awaitable<CallToolOutcome>(CallToolParams, RequestContext)`.
template <class F>
concept CallToolHandler =
    std::copy_constructible<F> &&
    std::is_invocable_r_v<core::async::awaitable<CallToolOutcome>, const F&, CallToolParams, RequestContext>;

/// Registers tools/list and tools/call; fails when either is registered already. The handlers are
/// kept in the method table's own entries, each called straight from its method's.
template <ListToolsHandler List, CallToolHandler Call>
[[nodiscard]] core::Result<void> register_tools(Service& service, List list, Call call) {
  using core::async::awaitable;
  auto listed = service.on_request(
      "tools/list",
      [list = std::move(list)](Json params, RequestContext context) -> awaitable<MethodOutcome> {
        auto read = list_tools_params(params);
        if (!read) co_return std::unexpected(std::move(read.error()));
        co_return to_json(co_await list(std::move(*read), std::move(context)));
      },
      ResultKind::List);
  if (!listed) return listed;
  return service.on_request("tools/call",
                            [call = std::move(call)](Json params, RequestContext context) -> awaitable<MethodOutcome> {
                              auto read = call_tool_params(std::move(params));
                              if (!read) co_return std::unexpected(std::move(read.error()));
                              auto outcome = co_await call(std::move(*read), std::move(context));
                              if (!outcome) co_return std::unexpected(std::move(outcome.error()));
                              co_return to_json(*outcome);
                            });
}

}  // namespace zephrin::mcp
