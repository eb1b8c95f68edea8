/*
 * Connects the two tool methods of a service to the program's handlers: each registered coroutine
 * reads the params into a record, awaits the handler and turns its result into JSON, so a handler
 * runs only on params that could be read.
 */
#include "mcp/protocol/tools.h"

namespace zephrin::mcp {

using core::async::awaitable;

core::Result<void> register_tools(Service& service, ListToolsHandler list, CallToolHandler call) {
  auto listed = service.on_request(
      "tools/list",
      [list = std::move(list)](Json params, RequestContext context) -> awaitable<MethodOutcome> {
        auto read = list_tools_params(params);
        if (!read) co_return std::unexpected(std::move(read.error()));
        co_return to_json(co_await list(std::move(*read), std::move(context)));
      },
      ResultKind::List);
  // When this fails tools/call is not tried; when the second registration fails, nothing here
  // takes tools/list back.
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
