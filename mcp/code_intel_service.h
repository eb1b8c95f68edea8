// The MCP program's code intelligence: the `complete` and `hover` operations of the tool layer,
// answered by the rust-analyzer hub under the one script name of this process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/services/services.h"
#include "core/engine/engine.h"
#include "lsp/hub/hub.h"

namespace zephrin::mcp {

class RustAnalyzerCodeIntel : public agent::CodeIntel {
 public:
  RustAnalyzerCodeIntel(std::string script_name, std::shared_ptr<lsp::LspHub> hub)
      : script_name_(std::move(script_name)), hub_(std::move(hub)) {}

  /// Every failure is `Failed` with "rust-analyzer: " and the failure's text.
  agent::PendingToolResult<agent::CompleteResult> complete(agent::CompleteRequest request,
                                                           agent::CancellationToken token) override;
  agent::PendingToolResult<agent::HoverResult> hover(agent::HoverRequest request,
                                                     agent::CancellationToken token) override;

  const std::string& script_name() const { return script_name_; }

 private:
  std::string script_name_;
  std::shared_ptr<lsp::LspHub> hub_;
};

/// The hub of this process with its event channel (no receiver is kept, so every event is dropped)
/// and the code intelligence over it, under the script name "mcp{pid}-intel".
struct CodeIntelParts {
  std::shared_ptr<lsp::LspHub> hub;
  std::shared_ptr<RustAnalyzerCodeIntel> service;
};
CodeIntelParts make_code_intel(std::shared_ptr<core::Engine> engine, std::uint32_t pid);

/// At shut-down, after the run and check names: the intelligence name's bin source is deleted from
/// the crate set it was last written to.
void release_code_intel_name(core::Engine& engine, const RustAnalyzerCodeIntel& service);

}  // namespace zephrin::mcp
