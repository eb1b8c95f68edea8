// The log targets of the MCP server program: its start and stop and its services, and the server's
// handling of tool calls and of the window's availability.
#pragma once

#include <string_view>

namespace zephrin::mcp {

inline constexpr std::string_view kMainLogTarget = "zephrin_mcp";
inline constexpr std::string_view kServerLogTarget = "zephrin_mcp::server";

}  // namespace zephrin::mcp
