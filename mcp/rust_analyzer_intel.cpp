/*
 * Answers completion and hover requests through the language server hub. Both methods pack the
 * code and position into an ask, await the hub under this instance's script name, and reshape the
 * answer or the error into the agent's types. The hub and the object that asks it are built
 * together, and the script name is given back to the engine by a separate call.
 */
#include "mcp/rust_analyzer_intel.h"

#include "core/engine/script_setup.h"
#include "lsp/hub/intel.h"

namespace zephrin::mcp {
namespace {

agent::ToolError failure(const lsp::LspError& error) { return agent::ToolError::failed("rust-analyzer: " + error.display()); }

}  // namespace

agent::PendingToolResult<agent::CompleteResult> RustAnalyzerIntel::complete(agent::CompleteRequest request,
                                                                            agent::CancellationToken token) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  lsp::IntelAsk ask{std::move(request.code), request.line, request.column};
  auto list = co_await lsp::hub_complete(hub_, script_name_, std::move(ask), request.max_items, std::move(token));
  if (!list) co_return std::unexpected(failure(list.error()));
  agent::CompleteResult result;
  result.truncated = list->truncated;
  // The list belongs to this coroutine, so its strings are moved out instead of copied.
  for (auto& choice : list->items)
    result.items.push_back(agent::CompletionItem{std::move(choice.label), std::move(choice.kind), std::move(choice.detail),
                                                 std::move(choice.documentation), std::move(choice.insert_text)});
  co_return result;
}

agent::PendingToolResult<agent::HoverResult> RustAnalyzerIntel::hover(agent::HoverRequest request,
                                                                      agent::CancellationToken token) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  lsp::IntelAsk ask{std::move(request.code), request.line, request.column};
  auto text = co_await lsp::hub_hover(hub_, script_name_, std::move(ask), std::move(token));
  if (!text) co_return std::unexpected(failure(text.error()));
  agent::HoverResult result;
  result.contents = std::move(*text);
  co_return result;
}

CodeIntelParts make_code_intel(std::shared_ptr<core::Engine> engine, std::uint32_t pid) {
  // The receiving end is moved into a block of its own and destroyed there, before the hub exists;
  // left in the structured binding it would live until the function returns.
  auto [events, unread] = lsp::HubEvents::channel(lsp::kHubEventCapacity);
  { auto dropped = std::move(unread); }
  auto hub = std::make_shared<lsp::LspHub>(std::move(engine), std::move(events));
  // The hub pointer is copied here and moved only in the return, since both parts share the hub.
  auto intel = std::make_shared<RustAnalyzerIntel>(lsp::intelligence_script_name(pid), hub);
  return CodeIntelParts{std::move(hub), std::move(intel)};
}

void release_code_intel_name(core::Engine& engine, const RustAnalyzerIntel& intel) {
  core::release_script_name(engine, intel.script_name());
}

}  // namespace zephrin::mcp
