/*
 * Refuses a request when the server's connection is closed, its process has ended or a stop has
 * begun; otherwise passes it to the connection, which applies the time limit and the token.
 */
#include "lsp/lsp_client.h"

namespace zephrin::lsp {

using core::async::awaitable;

bool read_connection_flag(const LspClient& client) {
  return client.connection->closed.load() || client.exited.borrow() || client.stopping->load();
}

awaitable<RequestResult> lsp_client_request(const LspClient& client, std::string method, Json params,
                                            std::chrono::nanoseconds timeout, core::async::CancellationToken token) {
  // A fault recorded by the reader says more than plain NotRunning, so it is preferred.
  if (read_connection_flag(client))
    co_return std::unexpected(client.connection->fault().value_or(LspError::not_running()));
  co_return co_await lsp_request(client.connection, std::move(method), std::move(params), timeout, std::move(token));
}

}  // namespace zephrin::lsp
