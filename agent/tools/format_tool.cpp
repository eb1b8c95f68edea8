#include "agent/tools/format_tool.h"

#include "core/format/format.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::agent {

PendingToolResult<FormatScriptResult> format_script(std::shared_ptr<ToolHost> host, FormatScriptRequest request) {
  const core::Toolchain toolchain = core::resolve_toolchain(host->engine->settings_snapshot());
  std::string edition = host->engine->settings_snapshot().edition;
  auto formatted = co_await core::format_code(toolchain, std::move(edition), request.code);
  if (!formatted) co_return std::unexpected(ToolError::failed(std::move(formatted.error())));
  const bool changed = *formatted != request.code;
  co_return FormatScriptResult{std::move(*formatted), changed};
}

}  // namespace zephrin::agent
