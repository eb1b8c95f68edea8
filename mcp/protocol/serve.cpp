/*
 * Starts a connection's reading task and returns an awaitable that yields the running service, or
 * an error when the connection ended before it opened.
 */
#include "mcp/protocol/serve.h"

#include "mcp/protocol/mcp_connection.h"

namespace zephrin::mcp {

namespace asio = core::async::asio;
using core::async::awaitable;

awaitable<core::Result<QuitReason>> RunningService::wait() {
  co_await connection_->ended().wait();
  co_return connection_->end_result();
}

Peer RunningService::peer() const { return connection_->peer(); }

namespace {

awaitable<core::Result<RunningService>> opened_service(std::shared_ptr<McpConnection> connection) {
  co_await connection->settled().wait();
  // Tested before the end result, so a connection that opened and has already ended still gives a
  // service to wait on.
  if (connection->opened().is_set()) co_return RunningService(connection);
  auto end = connection->end_result();
  if (!end) co_return std::unexpected(end.error());
  if (*end == QuitReason::Cancelled)
    co_return core::fail("the service was cancelled before the client's first request");
  co_return core::fail("the client closed the connection before its first request (initialize)");
}

}  // namespace

awaitable<core::Result<RunningService>> serve(Service service, Transport transport, ServeOptions options) {
  auto connection = std::make_shared<McpConnection>(std::make_shared<const Service>(std::move(service)),
                                                    std::move(transport), std::move(options));
  // serve is not a coroutine itself, so this runs during the call, before the caller awaits the
  // result.
  asio::co_spawn(connection->strand(), connection->run(connection), asio::detached);
  return opened_service(std::move(connection));
}

}  // namespace zephrin::mcp
