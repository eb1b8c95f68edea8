// run_script and check_script: a script built through the engine, its problems reported inside the
// result rather than as a failed call.
#pragma once

#include <memory>

#include "agent/services/services.h"
#include "agent/tools/tool_host.h"
#include "agent/types/script_requests.h"
#include "agent/types/tool_results.h"

namespace zephrin::agent {

/// Runs under the next of the host's eight run names; the raw output becomes the last output.
PendingToolResult<RunScriptResult> run_script(std::shared_ptr<ToolHost> host, RunScriptRequest request,
                                              CancellationToken token);

/// cargo check (or clippy) under the instance's one check name; a newer check cancels an older one.
PendingToolResult<CheckScriptResult> check_script(std::shared_ptr<ToolHost> host, CheckScriptRequest request,
                                                  CancellationToken token);

}  // namespace zephrin::agent
