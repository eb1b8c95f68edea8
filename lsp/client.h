// One running server: its start (process in a kill-on-close job, the four tasks, the initialize
// handshake), the record through which the rest of the system reaches it, and its requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/unbounded_queue.h"
#include "core/async/watch.h"
#include "core/toolchain/toolchain.h"
#include "lsp/capabilities.h"
#include "lsp/client_handler.h"
#include "lsp/connection.h"
#include "lsp/errors.h"
#include "lsp/server_events.h"

namespace zephrin::lsp {

struct StartOptions {
  /// Its name (RUSTUP_TOOLCHAIN unless empty) and its rust-analyzer path are used.
  core::Toolchain toolchain;
  /// The server's project folder: its working folder and workspace root.
  std::filesystem::path root;
  /// The cargo target folder for the server's own builds.
  std::filesystem::path target_dir;
  /// Check on save with clippy rather than cargo check.
  bool clippy = false;
  std::chrono::nanoseconds initialize_timeout = std::chrono::seconds(60);
  /// How long a stop waits for the shutdown answer, then for the exit, then after the kill.
  std::chrono::nanoseconds stop_grace = std::chrono::seconds(2);
};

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

struct StartedServer {
  std::shared_ptr<LspClient> client;
  /// Published diagnostics and refresh requests, in arrival order.
  core::async::UnboundedQueue<ServerEvent>::Receiver events;
};

/// Starts the server and completes the handshake. On failure, and when the caller abandons the
/// start, the server it started is stopped. A server that dies before it answers fails the start
/// with StartFailed naming its exit and its last stderr lines.
core::async::awaitable<std::expected<StartedServer, LspError>> lsp_start_server(StartOptions options);

/// True when the server is gone: its connection closed, its process ended, or a stop begun.
bool read_connection_flag(const LspClient& client);

/// A request through the client; NotRunning without sending anything when the server is gone.
core::async::awaitable<RequestResult> lsp_client_request(const LspClient& client, std::string method, Json params,
                                                         std::chrono::nanoseconds timeout,
                                                         core::async::CancellationToken token);

}  // namespace zephrin::lsp
