// What a program serves over MCP: its self-description and the handlers it registers for methods
// beyond the protocol's own (initialize, ping, server/discover, subscriptions/listen, which the
// protocol layer answers itself, and the empty defaults of a tools-only server, which a program may
// replace). The registered methods and the protocol's own form one table; a method that is not in
// it is answered "method not found".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/error.h"
#include "core/jsonrpc/error_object.h"
#include "mcp/protocol/peer.h"
#include "mcp/protocol/protocol_revisions.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

class MethodTable;

/// What a handler learns about the request it answers.
struct RequestContext {
  core::async::CancellationToken cancellation;  // cancelled by notifications/cancelled for it
  Json meta;                                    // the request's `_meta` object, or null
  RequestStyle style = RequestStyle::Handshake;
  std::string protocol_version;           // the revision this request is handled under
  std::optional<Json> initialize_params;  // the handshake's initialize params (handshake style only)
  Peer peer;

  /// True when this request carries the client's identity only in its own `_meta` (stateless).
  bool client_info_per_request() const { return style == RequestStyle::Stateless; }
};

/// Handed over when the client is ready to receive notifications: after notifications/initialized
/// (handshake style) or once a subscriptions/listen stream is acknowledged (stateless style).
struct InitializedContext {
  Peer peer;
  RequestStyle style = RequestStyle::Handshake;
  std::string protocol_version;
};

/// A request's answer: its result object, or a JSON-RPC error.
using MethodOutcome = std::expected<Json, jsonrpc::Error>;

/// Every request runs in a task of its own; the tasks of one connection share its strand with the
/// reader, so they interleave at their waits but never run in parallel. A handler may therefore
/// combine awaitables (`||`, `&&`) safely, and must move blocking or CPU-heavy work off the strand
/// (core::async::run_blocking), or it holds up every other request. An exception that escapes it
/// is answered as an internal error. When the service ends, requests still running are cancelled
/// and waited for, so a handler must end soon once its token is cancelled.
using MethodHandler = std::function<core::async::awaitable<MethodOutcome>(Json params, RequestContext context)>;

/// Awaited before the next message is read, so requests that follow see what it did; it should
/// not wait for long. An exception that escapes it is logged.
using InitializedHandler = std::function<core::async::awaitable<void>(InitializedContext context)>;

/// How a result is marked in the stateless style: every result names its kind, and list results
/// also say how long the client may keep them.
enum class ResultKind { Plain, List };

class Service {
 public:
  /// `info` is asked on every initialize and server/discover.
  explicit Service(std::function<ServerInfo()> info);
  Service(Service&&) = default;
  Service& operator=(Service&&) = default;

  /// Answers `method` in both styles with `handler` (params: the request's object, or null). Fails
  /// for a method the protocol answers itself and for one registered before.
  [[nodiscard]] core::Result<void> on_request(std::string method, MethodHandler handler,
                                              ResultKind kind = ResultKind::Plain);

  void on_initialized(InitializedHandler handler);

  /// The methods answered in `style`, in name order: the protocol's own and the registered ones.
  std::vector<std::string> methods(RequestStyle style) const;

  ServerInfo info() const { return info_(); }
  const MethodTable& table() const { return *table_; }
  const InitializedHandler& initialized_handler() const { return on_initialized_; }

 private:
  std::function<ServerInfo()> info_;
  std::shared_ptr<MethodTable> table_;
  InitializedHandler on_initialized_;
};

}  // namespace zephrin::mcp
