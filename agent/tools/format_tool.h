// format_script: the script through the user's rustfmt, its header kept as written.
#pragma once

#include <memory>

#include "agent/services/services.h"
#include "agent/tools/tool_host.h"
#include "agent/types/script_requests.h"
#include "agent/types/tool_results.h"

namespace zephrin::agent {

/// Any failure (an unreadable header, rustfmt's refusal) is `Failed` with its text.
PendingToolResult<FormatScriptResult> format_script(std::shared_ptr<ToolHost> host, FormatScriptRequest request);

}  // namespace zephrin::agent
