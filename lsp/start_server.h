// The start of a server: its process in a kill-on-close job, the four tasks and the initialize
// handshake.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>

#include "core/async/asio.h"
#include "core/async/unbounded_queue.h"
#include "core/toolchain/toolchain.h"
#include "lsp/errors.h"
#include "lsp/lsp_client.h"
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

struct StartedServer {
  std::shared_ptr<LspClient> client;
  /// Published diagnostics and refresh requests, in arrival order.
  core::async::UnboundedQueue<ServerEvent>::Receiver events;
};

/// Starts the server and completes the handshake. On failure, and when the caller abandons the
/// start, the server it started is stopped. A server that dies before it answers fails the start
/// with StartFailed naming its exit and its last stderr lines.
core::async::awaitable<std::expected<StartedServer, LspError>> lsp_start_server(StartOptions options);

}  // namespace zephrin::lsp
