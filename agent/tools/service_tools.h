// The tools that hand their work to a service of the host: complete and hover (rust-analyzer),
// crate_search (the registry), get_last_output (the window or the host's store), the five window
// tools, and the question put to the user before a tool writes files.
#pragma once

#include <memory>

#include "agent/services/services.h"
#include "agent/tools/tool_host.h"
#include "agent/types/service_requests.h"
#include "agent/types/tool_results.h"
#include "agent/types/window_records.h"

namespace zephrin::agent {

/// `Unsupported` when the host lacks `service`, which `tool` needs: "{tool} is not available: ..."
/// for rust-analyzer and the crate index, the no-window text for a window that is not attached
/// and listening. Asked before the tool's arguments are read.
std::optional<ToolError> missing_service(const ToolHost& host, ToolService service, std::string_view tool);

PendingToolResult<CompleteResult> complete(std::shared_ptr<ToolHost> host, CompleteRequest request,
                                           CancellationToken token);
PendingToolResult<HoverResult> hover(std::shared_ptr<ToolHost> host, HoverRequest request, CancellationToken token);
PendingToolResult<CrateSearchResult> crate_search(std::shared_ptr<ToolHost> host, CrateSearchRequest request,
                                                  CancellationToken token);
/// From a listening window; otherwise the host's kept output shaped to `max_chars`.
PendingToolResult<AgentOutput> get_last_output(std::shared_ptr<ToolHost> host, GetLastOutputRequest request,
                                               CancellationToken token);

PendingToolResult<ListTabsResult> list_tabs(std::shared_ptr<ToolHost> host, ListTabsRequest request,
                                            CancellationToken token);
PendingToolResult<OpenScriptInfo> get_open_script(std::shared_ptr<ToolHost> host, GetOpenScriptRequest request,
                                                  CancellationToken token);
PendingToolResult<OpenScriptInfo> open_script(std::shared_ptr<ToolHost> host, OpenScriptRequest request,
                                              CancellationToken token);
PendingToolResult<SetScriptResult> set_open_script(std::shared_ptr<ToolHost> host, SetOpenScriptRequest request,
                                                   CancellationToken token);
PendingToolResult<WindowRunResult> run_open_script(std::shared_ptr<ToolHost> host, RunOpenScriptRequest request,
                                                   CancellationToken token);

/// Asks the user through a listening window; without one the caller goes on unasked.
PendingToolResult<void> confirm_with_user(std::shared_ptr<ToolHost> host, ConfirmRequest request,
                                          CancellationToken token);

}  // namespace zephrin::agent
