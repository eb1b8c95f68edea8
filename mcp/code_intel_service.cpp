/*
 * Turns the tool layer's completion and hover requests into hub calls and moves the answers into
 * the tool layer's result types. Both operations send the code with its caret position to the
 * shared hub under the service's one script name, and a hub error becomes a tool error. The hub
 * and the service are built together, and the script name is released separately through the
 * engine.
 */
#include "mcp/code_intel_service.h"

#include "core/engine/script_setup.h"
#include "lsp/hub/hover_and_completion.h"

namespace zephrin::mcp {
namespace {

agent::ToolError failure(const lsp::LspError& error) {
  return agent::ToolError::failed("rust-analyzer: " + error.display());
}

}  // namespace

agent::PendingToolResult<agent::CompleteResult> RustAnalyzerCodeIntel::complete(agent::CompleteRequest request,
                                                                                agent::CancellationToken token) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  lsp::CodeAtCaret ask{std::move(request.code), request.line, request.column};
  auto list = co_await lsp::hub_complete(hub_, script_name_, std::move(ask), request.max_items, std::move(token));
  if (!list) co_return std::unexpected(failure(list.error()));
  agent::CompleteResult result;
  // The item limit went to the hub with the request, so the flag is passed on as it came and
  // nothing is cut here.
  result.truncated = list->truncated;
  for (auto& choice : list->items)
    result.items.push_back(agent::CompletionItem{std::move(choice.label), std::move(choice.kind),
                                                 std::move(choice.detail), std::move(choice.documentation),
                                                 std::move(choice.insert_text)});
  co_return result;
}

agent::PendingToolResult<agent::HoverResult> RustAnalyzerCodeIntel::hover(agent::HoverRequest request,
                                                                          agent::CancellationToken token) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  lsp::CodeAtCaret ask{std::move(request.code), request.line, request.column};
  auto text = co_await lsp::hub_hover(hub_, script_name_, std::move(ask), std::move(token));
  if (!text) co_return std::unexpected(failure(text.error()));
  agent::HoverResult result;
  result.contents = std::move(*text);
  co_return result;
}

CodeIntelParts make_code_intel(std::shared_ptr<core::Engine> engine, std::uint32_t pid) {
  // The receiver is moved into the block below and destroyed at its closing brace, so the hub is
  // built with a channel that nobody reads.
  auto [events, unread] = lsp::HubEvents::channel(lsp::kHubEventCapacity);
  { auto dropped = std::move(unread); }
  auto hub = std::make_shared<lsp::LspHub>(std::move(engine), std::move(events));
  auto service = std::make_shared<RustAnalyzerCodeIntel>(lsp::intelligence_script_name(pid), hub);
  // The service already holds its own reference, so dropping `hub` from the pair does not end the
  // hub while the service lives.
  return CodeIntelParts{std::move(hub), std::move(service)};
}

void release_code_intel_name(core::Engine& engine, const RustAnalyzerCodeIntel& service) {
  core::release_script_name(engine, service.script_name());
}

}  // namespace zephrin::mcp
