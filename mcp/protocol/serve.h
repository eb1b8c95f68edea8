// Serving a `Service` over a transport: the service starts at once, opens with the client's first
// exchange, and ends when the input ends, the output breaks or its own token is cancelled. Each
// request runs in a task of its own with a cancellation token that notifications/cancelled
// cancels; a request the client cancelled gets no answer.
//
// One connection can speak both styles: a request whose `_meta` names a protocol revision is handled
// statelessly under that revision; any other request belongs to the session that initialize opened.
#pragma once

#include <memory>

#include "core/async/asio.h"
#include "core/error.h"
#include "mcp/protocol/line_transport.h"
#include "mcp/protocol/peer.h"
#include "mcp/protocol/quit_reason.h"
#include "mcp/protocol/serve_options.h"
#include "mcp/protocol/service.h"

namespace zephrin::mcp {

class McpConnection;

/// A service that has finished its opening exchange.
class RunningService {
 public:
  RunningService() = default;
  explicit RunningService(std::shared_ptr<McpConnection> connection) : connection_(std::move(connection)) {}

  /// Completes when the service has ended: Closed at the end of the input (or when our output
  /// broke), Cancelled when the service's token was cancelled; an error when the reading task
  /// failed. By then the requests that were still running have been cancelled and have finished,
  /// and every answer has been written (unless the output broke).
  core::async::awaitable<core::Result<QuitReason>> wait();

  Peer peer() const;

 private:
  std::shared_ptr<McpConnection> connection_;
};

/// Starts serving `transport` at once (on the transport's executor). The result completes once the
/// opening exchange is done: an initialize answered, or a first stateless request accepted; it
/// fails when the input ends (or the token is cancelled) before that.
core::async::awaitable<core::Result<RunningService>> serve(Service service, Transport transport,
                                                           ServeOptions options = {});

}  // namespace zephrin::mcp
