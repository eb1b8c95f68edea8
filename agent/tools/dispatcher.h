// The one entry through which a tools/call reaches the agent tools: the catalogue look-up, the
// window gate, the reading of the arguments, the tool's handler and its result as JSON.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "agent/tools/services.h"
#include "agent/tools/tool_host.h"
#include "agent/types/json.h"

namespace zephrin::agent {

/// The tool's result record as JSON, or its failure; a name outside the catalogue (compared
/// exactly) is `UnknownTool`. `arguments` is the call's object, or null for none.
PendingToolResult<Json> dispatch_tool_call(std::shared_ptr<ToolHost> host, std::string name, Json arguments,
                                           CancellationToken token);

}  // namespace zephrin::agent
