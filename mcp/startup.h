// The asynchronous main of zephrin_mcp: the long-lived objects built in a fixed order, MCP served
// on stdin and stdout until the client goes, then the instance's script names released.
#pragma once

#include <expected>

#include "core/async/asio.h"
#include "core/error_chain.h"
#include "mcp/command_line.h"

namespace zephrin::mcp {

core::async::awaitable<std::expected<void, core::ErrorChain>> mcp_main_async(CommandLine command_line);

}  // namespace zephrin::mcp
