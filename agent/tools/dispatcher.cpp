#include "agent/tools/dispatcher.h"

#include "agent/schema/catalogue.h"
#include "agent/tools/argument_checks.h"
#include "agent/tools/export_tools.h"
#include "agent/tools/format_tool.h"
#include "agent/tools/log_tools.h"
#include "agent/tools/run_tools.h"
#include "agent/tools/service_tools.h"

namespace zephrin::agent {

namespace {

/// The handler's record written as the call's answer.
template <class R>
ToolResult<Json> answer(ToolResult<R> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return R::to_json(std::move(*result));
}

/// Reads the request of `tool` and awaits `handler(host, request, token)`.
template <class Request, class Handler>
PendingToolResult<Json> read_and_run(std::shared_ptr<ToolHost> host, std::string tool, Json arguments,
                                     CancellationToken token, Handler handler) {
  auto request = Request::from_args(tool, std::move(arguments));
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return answer(co_await handler(std::move(host), std::move(*request), std::move(token)));
}

/// A window tool: the link first, then its request, then the link's operation.
template <class Request, class Operation>
PendingToolResult<Json> window_tool(std::shared_ptr<ToolHost> host, std::string tool, Json arguments,
                                    CancellationToken token, Operation operation) {
  auto window = require_window(host->window);
  if (!window) co_return std::unexpected(std::move(window.error()));
  auto request = Request::from_args(tool, std::move(arguments));
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return answer(co_await operation(**window, std::move(*request), std::move(token)));
}

PendingToolResult<Json> run_tool(std::shared_ptr<ToolHost> host, std::string name, Json args, CancellationToken token) {
  if (name == "run_script") co_return co_await read_and_run<RunScriptRequest>(host, name, std::move(args), token, run_script);
  if (name == "check_script")
    co_return co_await read_and_run<CheckScriptRequest>(host, name, std::move(args), token, check_script);
  if (name == "complete") co_return co_await read_and_run<CompleteRequest>(host, name, std::move(args), token, complete);
  if (name == "hover") co_return co_await read_and_run<HoverRequest>(host, name, std::move(args), token, hover);
  if (name == "format_script") {
    co_return co_await read_and_run<FormatScriptRequest>(
        host, name, std::move(args), token,
        [](std::shared_ptr<ToolHost> h, FormatScriptRequest r, CancellationToken) { return format_script(h, r); });
  }
  if (name == "crate_search")
    co_return co_await read_and_run<CrateSearchRequest>(host, name, std::move(args), token, crate_search);
  if (name == "get_last_output")
    co_return co_await read_and_run<GetLastOutputRequest>(host, name, std::move(args), token, get_last_output);
  if (name == "metrics_summary") {
    co_return co_await read_and_run<MetricsSummaryRequest>(
        host, name, std::move(args), token,
        [](std::shared_ptr<ToolHost> h, MetricsSummaryRequest r, CancellationToken) { return metrics_summary(h, r); });
  }
  if (name == "read_app_log") {
    co_return co_await read_and_run<ReadAppLogRequest>(
        host, name, std::move(args), token,
        [](std::shared_ptr<ToolHost> h, ReadAppLogRequest r, CancellationToken) { return read_app_log(h, r); });
  }
  if (name == "export_project")
    co_return co_await read_and_run<ExportProjectRequest>(host, name, std::move(args), token, export_project);
  if (name == "build_app") co_return co_await read_and_run<BuildAppRequest>(host, name, std::move(args), token, build_app);
  if (name == "list_tabs") {
    co_return co_await window_tool<ListTabsRequest>(
        host, name, std::move(args), token,
        [](WindowLink& w, ListTabsRequest, CancellationToken t) { return w.list_tabs(std::move(t)); });
  }
  if (name == "get_open_script") {
    co_return co_await window_tool<GetOpenScriptRequest>(
        host, name, std::move(args), token,
        [](WindowLink& w, GetOpenScriptRequest r, CancellationToken t) { return w.get_open_script(r, std::move(t)); });
  }
  if (name == "open_script") {
    co_return co_await window_tool<OpenScriptRequest>(
        host, name, std::move(args), token,
        [](WindowLink& w, OpenScriptRequest r, CancellationToken t) { return w.open_script(r, std::move(t)); });
  }
  if (name == "set_open_script") {
    co_return co_await window_tool<SetOpenScriptRequest>(
        host, name, std::move(args), token,
        [](WindowLink& w, SetOpenScriptRequest r, CancellationToken t) { return w.set_open_script(r, std::move(t)); });
  }
  if (name == "run_open_script") {
    co_return co_await window_tool<RunOpenScriptRequest>(
        host, name, std::move(args), token,
        [](WindowLink& w, RunOpenScriptRequest r, CancellationToken t) { return w.run_open_script(r, std::move(t)); });
  }
  // In the catalogue but without a handler: a guard only.
  co_return std::unexpected(ToolError::unknown_tool(std::move(name)));
}

}  // namespace

PendingToolResult<Json> dispatch_tool_call(std::shared_ptr<ToolHost> host, std::string name, Json arguments,
                                           CancellationToken token) {
  const ToolDef* tool = TOOL_CATALOGUE.find(name);
  if (!tool) co_return std::unexpected(ToolError::unknown_tool(std::move(name)));
  if (tool->window && !host->window_listening()) co_return std::unexpected(window_not_attached());
  if (auto missing = missing_service(*host, name)) co_return std::unexpected(std::move(*missing));
  co_return co_await run_tool(std::move(host), std::move(name), std::move(arguments), std::move(token));
}

}  // namespace zephrin::agent
