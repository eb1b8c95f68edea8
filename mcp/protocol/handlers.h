// What the handlers of a service are given and what they answer: a request's context and its
// outcome, and the client's readiness for notifications.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/jsonrpc/error_object.h"
#include "mcp/protocol/peer.h"
#include "mcp/protocol/protocol_revisions.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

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

}  // namespace zephrin::mcp
