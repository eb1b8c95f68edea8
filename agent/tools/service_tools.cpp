/*
 * Passes tool calls on to the host's optional services and turns a missing one into an error.
 * Completion, hover and crate search first ask `missing_service`, then prepare their arguments,
 * then await the service. The window tools go through `on_window`, which looks the link up itself.
 * Reading the last output and asking the user treat a window that is not listening as an ordinary
 * case, with a fallback rather than an error.
 */
#include "agent/tools/service_tools.h"

#include <fmt/format.h>

#include <type_traits>

#include "agent/crates_arg/merge.h"
#include "agent/output/shape_output.h"
#include "agent/tools/argument_checks.h"
#include "agent/tools/tool_names.h"
#include "agent/types/request_bounds.h"

namespace zephrin::agent {

namespace {

ToolError not_running(std::string_view tool, std::string_view service) {
  return ToolError::unsupported(fmt::format("{} is not available: {} is not running in this host.", tool, service));
}

/// `request` with the merged code, no crates and its line in the merged script.
template <class R>
std::expected<R, ToolError> prepared_for_analyzer(R request) {
  // A failed merge returns here, so the analyzer is not asked about a script that lacks its
  // crates.
  auto merged = merge_crates_into_header(std::move(request.code), request.crates);
  if (!merged) return std::unexpected(merged.error());
  request.line = cursor_line_in_merged(request.line, *merged);
  request.code = std::move(merged->code);
  // The crates are in the header by now; left in the request they would be named twice.
  request.crates.reset();
  return request;
}

/// The host's window link asked for `operation`; the link is held until it answers.
template <class Result, class... Args>
PendingToolResult<Result> on_window(std::shared_ptr<ToolHost> host,
                                    PendingToolResult<Result> (WindowLink::*operation)(Args...),
                                    std::type_identity_t<Args>... args) {
  // `Args` is deduced from the member pointer alone, as `std::type_identity_t` keeps the passed
  // arguments out of deduction.
  auto window = require_window(host->window);
  if (!window) co_return std::unexpected(std::move(window.error()));
  co_return co_await ((**window).*operation)(std::move(args)...);
}

}  // namespace

// Gives nothing when the service is there. An attached window that is not listening counts as
// missing, whereas the other two need only be set.
std::optional<ToolError> missing_service(const ToolHost& host, ToolService service, std::string_view tool) {
  switch (service) {
    case ToolService::None: return std::nullopt;
    case ToolService::CodeIntel:
      if (!host.code_intel) return not_running(tool, "rust-analyzer");
      return std::nullopt;
    case ToolService::CrateSearch:
      if (!host.crate_search) return not_running(tool, "the crate index");
      return std::nullopt;
    case ToolService::Window:
      if (!host.window_listening()) return window_not_attached();
      return std::nullopt;
  }
  return std::nullopt;
}

PendingToolResult<CompleteResult> complete(std::shared_ptr<ToolHost> host, CompleteRequest request,
                                           CancellationToken token) {
  // Comes first, so a missing analyzer is reported before a bad script and the pointer is known to
  // be set when used below.
  if (auto missing = missing_service(*host, ToolService::CodeIntel, tool_names::complete))
    co_return std::unexpected(std::move(*missing));
  auto prepared = prepared_for_analyzer(std::move(request));
  if (!prepared) co_return std::unexpected(prepared.error());
  prepared->max_items = bounded_count(prepared->max_items, kCompletionItems);
  co_return co_await host->code_intel->complete(std::move(*prepared), std::move(token));
}

PendingToolResult<HoverResult> hover(std::shared_ptr<ToolHost> host, HoverRequest request, CancellationToken token) {
  if (auto missing = missing_service(*host, ToolService::CodeIntel, tool_names::hover))
    co_return std::unexpected(std::move(*missing));
  auto prepared = prepared_for_analyzer(std::move(request));
  if (!prepared) co_return std::unexpected(prepared.error());
  auto result = co_await host->code_intel->hover(std::move(*prepared), std::move(token));
  // The language server's text can be of any length; it is kept to the budget of every text result.
  if (result && result->contents) {
    // The budget is in characters but `resize` counts bytes, so the string is cut to the size of
    // the prefix, which drops its tail.
    const CharPrefix kept = take_chars(*result->contents, kMaxCharBudget);
    if (kept.cut) result->contents->resize(kept.prefix.size());
  }
  co_return result;
}

PendingToolResult<CrateSearchResult> crate_search(std::shared_ptr<ToolHost> host, CrateSearchRequest request,
                                                  CancellationToken token) {
  if (auto missing = missing_service(*host, ToolService::CrateSearch, tool_names::crate_search))
    co_return std::unexpected(std::move(*missing));
  if (auto ok = require_query(tool_names::crate_search, request.query); !ok) co_return std::unexpected(ok.error());
  request.take = bounded_count(request.take, kCrateSearchTake);
  co_return co_await host->crate_search->search(std::move(request), std::move(token));
}

PendingToolResult<AgentOutput> get_last_output(std::shared_ptr<ToolHost> host, GetLastOutputRequest request,
                                               CancellationToken token) {
  // A listening window's answer is final, even an error: the host's store is used only when no
  // window listens.
  if (host->window_listening()) co_return co_await host->window->get_last_output(std::move(request), std::move(token));
  co_return host->shaped_last_output(request.max_chars);
}

PendingToolResult<ListTabsResult> list_tabs(std::shared_ptr<ToolHost> host, ListTabsRequest, CancellationToken token) {
  // Not a coroutine: the task of `on_window` is returned as it is, with the host and token moved
  // into it. The request is unnamed because the link's operation takes the token alone.
  return on_window(std::move(host), &WindowLink::list_tabs, std::move(token));
}

PendingToolResult<OpenScriptInfo> get_open_script(std::shared_ptr<ToolHost> host, GetOpenScriptRequest request,
                                                  CancellationToken token) {
  return on_window(std::move(host), &WindowLink::get_open_script, std::move(request), std::move(token));
}

PendingToolResult<OpenScriptInfo> open_script(std::shared_ptr<ToolHost> host, OpenScriptRequest request,
                                              CancellationToken token) {
  return on_window(std::move(host), &WindowLink::open_script, std::move(request), std::move(token));
}

PendingToolResult<SetScriptResult> set_open_script(std::shared_ptr<ToolHost> host, SetOpenScriptRequest request,
                                                   CancellationToken token) {
  return on_window(std::move(host), &WindowLink::set_open_script, std::move(request), std::move(token));
}

PendingToolResult<WindowRunResult> run_open_script(std::shared_ptr<ToolHost> host, RunOpenScriptRequest request,
                                                   CancellationToken token) {
  return on_window(std::move(host), &WindowLink::run_open_script, std::move(request), std::move(token));
}

// An empty result means the caller may go on: either no window listens or the user allowed the
// action. A refusal and a failed question both come back as errors.
PendingToolResult<void> confirm_with_user(std::shared_ptr<ToolHost> host, ConfirmRequest request,
                                          CancellationToken token) {
  if (!host->window_listening()) co_return ToolResult<void>{};
  // Copied before the request is moved away, since the declined error needs the title afterwards.
  std::string title = request.title;
  auto answer = co_await host->window->confirm_action(std::move(request), std::move(token));
  if (!answer) co_return std::unexpected(answer.error());
  if (!answer->allowed) co_return std::unexpected(ToolError::declined(std::move(title)));
  co_return ToolResult<void>{};
}

}  // namespace zephrin::agent
