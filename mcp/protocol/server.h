// The MCP server: reads requests from a transport, answers the protocol's own methods (initialize,
// ping, server/discover, subscriptions/listen and the defaults of a tools-only server), and hands
// tools/list, tools/call and the client's readiness to a `Handler`. Each request runs in a task of
// its own with a cancellation token that notifications/cancelled cancels; a cancelled request gets
// no answer.
//
// One connection can speak both eras: a request whose `_meta` names a protocol revision is handled
// statelessly under that revision; any other request belongs to the session that initialize opened.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "core/jsonrpc/json.h"
#include "mcp/protocol/transport.h"
#include "mcp/protocol/types.h"
#include "mcp/protocol/versions.h"

namespace zephrin::mcp {

class Connection;

/// A handle for sending notifications to the connected client; copies share the connection.
class Peer {
 public:
  Peer() = default;

  /// Sends notifications/tools/list_changed: in the handshake era once the client has sent
  /// notifications/initialized, in the stateless era on every open subscriptions/listen that asked
  /// for tool list changes. Completes once written; fails when the connection is closed.
  core::async::awaitable<core::Result<void>> notify_tools_list_changed() const;

  explicit operator bool() const { return static_cast<bool>(connection_); }

 private:
  friend class Connection;
  explicit Peer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  std::shared_ptr<Connection> connection_;
};

/// What a handler learns about the request it answers.
struct RequestContext {
  core::async::CancellationToken cancellation;  // cancelled by notifications/cancelled for it
  Json meta;                                    // the request's `_meta` object, or null
  Era era = Era::Handshake;
  std::string protocol_version;          // the revision this request is handled under
  std::optional<Json> initialize_params;  // the handshake's initialize params (handshake era only)
  Peer peer;

  /// True when this request carries the client's identity only in its own `_meta` (stateless).
  bool client_info_per_request() const { return era == Era::Stateless; }
};

/// Handed over when the client is ready to receive notifications: after notifications/initialized
/// (handshake era) or once a subscriptions/listen stream is acknowledged (stateless era).
struct InitializedContext {
  Peer peer;
  Era era = Era::Handshake;
  std::string protocol_version;
};

using CallToolOutcome = std::expected<CallToolResult, jsonrpc::Error>;

/// The server's own logic. Every request runs in a task of its own; the tasks of one connection
/// share its strand with the reader, so they interleave at their waits but never run in parallel.
/// A handler may therefore combine awaitables (`||`, `&&`) safely, and must move blocking or
/// CPU-heavy work off the strand (core::async::run_blocking), or it holds up every other request.
class Handler {
 public:
  virtual ~Handler() = default;

  /// The server's self-description; asked on every initialize and server/discover.
  virtual ServerInfo get_info() const = 0;

  virtual core::async::awaitable<ListToolsResult> list_tools(ListToolsParams params,
                                                             RequestContext context) = 0;

  /// A tool's answer (also a failed tool's, with `is_error`), or a protocol error.
  virtual core::async::awaitable<CallToolOutcome> call_tool(CallToolParams params,
                                                            RequestContext context) = 0;

  /// Awaited before the next message is read, so requests that follow see what it did; it should
  /// not wait for long.
  virtual core::async::awaitable<void> on_initialized(InitializedContext context);
};

enum class QuitReason { Closed, Cancelled };

/// "Closed" or "Cancelled".
std::string to_string(QuitReason reason);

struct ServeOptions {
  // Not an aggregate on purpose: GCC 12 destroys a brace-initialised aggregate temporary twice when
  // it stands in a co_await expression, and `co_await serve(h, t)` makes one of the default.
  ServeOptions() {}

  /// Cancelling it ends the service (reason Cancelled).
  core::async::CancellationToken cancellation;
  std::size_t max_depth = jsonrpc::kDefaultMaxDepth;
};

/// A service that has finished its opening exchange.
class RunningService {
 public:
  RunningService() = default;
  explicit RunningService(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  /// Completes when the service ends: Closed at the end of the input (or when our output broke),
  /// Cancelled when the service's token was cancelled; an error when the reading task failed.
  /// Requests still running then are cancelled and get no answer.
  core::async::awaitable<core::Result<QuitReason>> wait();

  Peer peer() const;

 private:
  std::shared_ptr<Connection> connection_;
};

/// Starts serving `transport` at once (on the transport's executor). The result completes once the
/// opening exchange is done: an initialize answered, or a first stateless request accepted; it
/// fails when the input ends (or the token is cancelled) before that.
core::async::awaitable<core::Result<RunningService>> serve(std::shared_ptr<Handler> handler, Transport transport,
                                                          ServeOptions options = {});

}  // namespace zephrin::mcp
