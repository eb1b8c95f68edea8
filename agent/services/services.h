// The services the tools reach through interfaces, so the tool layer needs neither the language
// server client, nor the registry client, nor the window's socket: rust-analyzer (`CodeIntel`), the
// crate registry (`CrateSearch`) and the desktop window (`WindowLink`). Each operation that waits
// takes its request by value and the tool call's cancellation token, and answers with the
// operation's record or the `ToolError` that ends the call (`Cancelled` when the token won).
#pragma once

#include <expected>
#include <string>

#include "agent/types/agent_output.h"
#include "agent/types/run_results.h"
#include "agent/types/service_requests.h"
#include "agent/types/tool_error.h"
#include "agent/types/tool_results.h"
#include "agent/types/window_records.h"
#include "core/async/asio.h"
#include "core/async/cancellation.h"

namespace zephrin::agent {

template <class T>
using ToolResult = std::expected<T, ToolError>;

template <class T>
using PendingToolResult = core::async::awaitable<ToolResult<T>>;

using core::async::CancellationToken;

/// The service a tool cannot answer without: which of the host's optional ones must be there.
enum class ToolService { None, CodeIntel, CrateSearch, Window };

class CodeIntel {
 public:
  virtual ~CodeIntel() = default;

  /// Completions at a line of `request.code`, which already holds the merged header; `crates` is
  /// absent, `line` is a line of that code and `max_items` is between 1 and 200. A failure of
  /// rust-analyzer is `Failed` with "rust-analyzer: ...".
  virtual PendingToolResult<CompleteResult> complete(CompleteRequest request, CancellationToken token) = 0;
  /// The hover text at a line of `request.code`, prepared as for `complete`.
  virtual PendingToolResult<HoverResult> hover(HoverRequest request, CancellationToken token) = 0;
};

class CrateSearch {
 public:
  virtual ~CrateSearch() = default;

  /// The crates matching `request.query`, at most `request.take` (present, 1 to 50). A failure of
  /// the registry client is `Failed` with its text.
  virtual PendingToolResult<CrateSearchResult> search(CrateSearchRequest request, CancellationToken token) = 0;
};

class WindowLink {
 public:
  virtual ~WindowLink() = default;

  /// Whether the desktop window can be expected to answer; at once, without waiting.
  virtual bool is_listening() = 0;
  /// The MCP client's name and version, sent with the link's later requests; at once.
  virtual void set_client_info(std::string name, std::string version) = 0;

  virtual PendingToolResult<ListTabsResult> list_tabs(CancellationToken token) = 0;
  virtual PendingToolResult<OpenScriptInfo> get_open_script(GetOpenScriptRequest request, CancellationToken token) = 0;
  /// `crates` goes to the window in its JSON form, not merged.
  virtual PendingToolResult<OpenScriptInfo> open_script(OpenScriptRequest request, CancellationToken token) = 0;
  virtual PendingToolResult<SetScriptResult> set_open_script(SetOpenScriptRequest request, CancellationToken token) = 0;
  virtual PendingToolResult<WindowRunResult> run_open_script(RunOpenScriptRequest request, CancellationToken token) = 0;
  virtual PendingToolResult<AgentOutput> get_last_output(GetLastOutputRequest request, CancellationToken token) = 0;
  /// Whether the user allowed the action; a refusal the window reports as "denied" is `Declined`.
  virtual PendingToolResult<ConfirmResult> confirm_action(ConfirmRequest request, CancellationToken token) = 0;
};

}  // namespace zephrin::agent
