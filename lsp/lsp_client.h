// One running server as the rest of the system reaches it: the record built after the handshake,
// and its requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/watch.h"
#include "lsp/capabilities.h"
#include "lsp/client_handler.h"
#include "lsp/errors.h"
#include "lsp/lsp_connection.h"
#include "lsp/server_events.h"

namespace zephrin::lsp {

/// A running server. Built once after the handshake and never changed; the changing state lives in
/// the shared objects it references.
struct LspClient {
  std::filesystem::path root;
  std::optional<std::string> server_name;
  std::optional<std::string> server_version;
  std::shared_ptr<const SemanticTokenLegend> legend;
  /// The server counts columns in UTF-16 units; false when it took UTF-8.
  bool utf16 = true;
  std::optional<std::uint32_t> pid;
  std::shared_ptr<LspConnection> connection;
  std::shared_ptr<ClientHandler> handler;
  core::async::Watch<ServerState>::Receiver state;
  /// Set once an orderly stop has begun.
  std::shared_ptr<std::atomic<bool>> stopping;
  /// Cancelling it makes the waiter kill the server's job.
  core::async::CancellationToken kill_switch;
  /// True once the process has ended.
  core::async::Watch<bool>::Receiver exited;
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(2);
};

/// True when the server is gone: its connection closed, its process ended, or a stop begun.
bool read_connection_flag(const LspClient& client);

/// A request through the client; NotRunning without sending anything when the server is gone.
core::async::awaitable<RequestResult> lsp_client_request(const LspClient& client, std::string method, Json params,
                                                         std::chrono::nanoseconds timeout,
                                                         core::async::CancellationToken token);

}  // namespace zephrin::lsp
