// A handle through which the server's own logic reaches the client outside any answer.
#pragma once

#include <memory>

#include "core/async/asio.h"
#include "core/error.h"

namespace zephrin::mcp {

class McpConnection;

/// What a peer sends through: the connection that made it.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  virtual core::async::awaitable<core::Result<void>> notify_tools_list_changed() = 0;
};

/// A handle for sending notifications to the connected client; copies share the connection.
class Peer {
 public:
  Peer() = default;

  /// Sends notifications/tools/list_changed: in the handshake style once the client has sent
  /// notifications/initialized, in the stateless style on every open subscriptions/listen that asked
  /// for tool list changes. Completes once written; fails when the connection is closed.
  core::async::awaitable<core::Result<void>> notify_tools_list_changed() const;

  explicit operator bool() const { return static_cast<bool>(connection_); }

 private:
  friend class McpConnection;
  explicit Peer(std::shared_ptr<NotificationSink> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<NotificationSink> connection_;
};

}  // namespace zephrin::mcp
