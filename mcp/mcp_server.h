// The program's MCP handler: its introduction, the tool listing (window tools only while a window
// listens), tool calls through the dispatcher, and the client handle kept for notifications.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "agent/tools/tool_host.h"
#include "core/async/asio.h"
#include "core/error.h"
#include "mcp/protocol/service.h"
#include "mcp/protocol/tools.h"

namespace zephrin::mcp {

inline constexpr const char* kProgramName = "zephrin-mcp";

/// The client handle once the client is ready for notifications; read by copying it out under the
/// lock, never used while holding it.
struct ClientPeerSlot {
  std::mutex mutex;
  std::optional<Peer> peer;

  std::optional<Peer> copy() {
    std::lock_guard lock(mutex);
    return peer;
  }
};

class McpServer {
 public:
  McpServer(std::shared_ptr<agent::ToolHost> host, std::shared_ptr<ClientPeerSlot> peer)
      : host_(std::move(host)), peer_(std::move(peer)) {}

  ServerInfo get_info() const;
  ListToolsResult list_tools() const;
  core::async::awaitable<CallToolOutcome> call_tool(CallToolParams params, RequestContext context);
  void on_initialized(InitializedContext context);

 private:
  std::shared_ptr<agent::ToolHost> host_;
  std::shared_ptr<ClientPeerSlot> peer_;
};

/// The MCP methods of the program, answered by `server`.
core::Result<Service> mcp_service(std::shared_ptr<McpServer> server);

}  // namespace zephrin::mcp
