// The one entry through which a tools/call reaches the agent tools: the catalogue look-up, the
// gate of the service the tool needs (the attached window among them), then the entry's handler,
// which reads the arguments, runs the tool and writes its result as JSON.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "agent/services/services.h"
#include "agent/tools/tool_host.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

/// The tool's result record as JSON, or its failure; a name outside the catalogue (compared
/// exactly) is `UnknownTool`. `arguments` is the call's object, or null for none.
PendingToolResult<Json> dispatch_tool_call(std::shared_ptr<ToolHost> host, std::string name, Json arguments,
                                           CancellationToken token);

}  // namespace zephrin::agent
