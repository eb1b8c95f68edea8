// The asynchronous main of zephrin_mcp: the long-lived objects built in a fixed order, MCP served
// on stdin and stdout until the client goes, then the instance's script names released.
#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include "core/async/asio.h"
#include "core/error_chain.h"
#include "mcp/mcp_command_line.h"

namespace zephrin::mcp {

/// What the start-up takes besides the command line. The program leaves every value at its default;
/// tests shorten the window's answer time-out so that a silent window shows within seconds.
struct StartupOptions {
  std::optional<std::chrono::milliseconds> answer_timeout{};  // absent: the attach client's own
};

core::async::awaitable<std::expected<void, core::ErrorChain>> mcp_main_async(CommandLine command_line,
                                                                             StartupOptions options = {});

}  // namespace zephrin::mcp
