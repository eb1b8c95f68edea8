#include "agent/tools/service_tools.h"

#include <algorithm>

#include "agent/crates_arg/merge.h"
#include "agent/output/shape_output.h"
#include "core/text/white_space.h"

namespace zephrin::agent {

namespace {

constexpr std::string_view kCompleteUnavailable = "complete is not available: rust-analyzer is not running in this host.";
constexpr std::string_view kHoverUnavailable = "hover is not available: rust-analyzer is not running in this host.";
constexpr std::string_view kCrateSearchUnavailable =
    "crate_search is not available: the crate index is not running in this host.";

/// `request` with the merged code, no crates and its line in the merged script.
template <class R>
std::expected<R, ToolError> prepared_for_analyzer(R request) {
  auto merged = merge_crates_into_header(std::move(request.code), request.crates);
  if (!merged) return std::unexpected(merged.error());
  request.line = line_in_merged(request.line, merged->header_lines, merged->original_header_lines);
  request.code = std::move(merged->code);
  request.crates.reset();
  return request;
}

}  // namespace

std::uint32_t line_in_merged(std::uint32_t line, std::uint32_t header_lines, std::uint32_t original_header_lines) {
  if (header_lines != original_header_lines && line > original_header_lines) {
    const std::int64_t moved = std::int64_t{line} - original_header_lines + header_lines;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 1, 4294967295));
  }
  return std::max<std::uint32_t>(line, 1);
}

PendingToolResult<CompleteResult> complete(std::shared_ptr<ToolHost> host, CompleteRequest request,
                                           CancellationToken token) {
  if (!host->code_intel) co_return std::unexpected(ToolError::unsupported(std::string(kCompleteUnavailable)));
  auto prepared = prepared_for_analyzer(std::move(request));
  if (!prepared) co_return std::unexpected(prepared.error());
  prepared->max_items = std::clamp<std::uint64_t>(prepared->max_items.value_or(50), 1, 200);
  co_return co_await host->code_intel->complete(std::move(*prepared), std::move(token));
}

PendingToolResult<HoverResult> hover(std::shared_ptr<ToolHost> host, HoverRequest request, CancellationToken token) {
  if (!host->code_intel) co_return std::unexpected(ToolError::unsupported(std::string(kHoverUnavailable)));
  auto prepared = prepared_for_analyzer(std::move(request));
  if (!prepared) co_return std::unexpected(prepared.error());
  co_return co_await host->code_intel->hover(std::move(*prepared), std::move(token));
}

PendingToolResult<CrateSearchResult> crate_search(std::shared_ptr<ToolHost> host, CrateSearchRequest request,
                                                  CancellationToken token) {
  if (!host->crate_search) co_return std::unexpected(ToolError::unsupported(std::string(kCrateSearchUnavailable)));
  if (core::text::trim_unicode_white_space(request.query).empty())
    co_return std::unexpected(tool_arg_error("crate_search", "'query' must not be empty"));
  request.take = std::clamp<std::uint64_t>(request.take.value_or(10), 1, 50);
  co_return co_await host->crate_search->search(std::move(request), std::move(token));
}

PendingToolResult<AgentOutput> get_last_output(std::shared_ptr<ToolHost> host, GetLastOutputRequest request,
                                               CancellationToken token) {
  if (host->window_listening()) co_return co_await host->window->get_last_output(std::move(request), std::move(token));
  co_return host->shaped_last_output(request.max_chars);
}

PendingToolResult<void> confirm_with_user(std::shared_ptr<ToolHost> host, ConfirmRequest request,
                                          CancellationToken token) {
  if (!host->window_listening()) co_return ToolResult<void>{};
  std::string title = request.title;
  auto answer = co_await host->window->confirm_action(std::move(request), std::move(token));
  if (!answer) co_return std::unexpected(answer.error());
  if (!answer->allowed) co_return std::unexpected(ToolError::declined(std::move(title)));
  co_return ToolResult<void>{};
}

}  // namespace zephrin::agent
