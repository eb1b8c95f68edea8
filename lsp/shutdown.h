// The orderly stop of a running server: "shutdown", "exit", a grace period, then the kill.
#pragma once

#include <chrono>

#include "core/async/asio.h"
#include "lsp/lsp_client.h"

namespace zephrin::lsp {

/// Asks the server to shut down and exit, waits the grace period for its end, then kills its job.
/// Only the first of several calls sends or kills; the others wait for the end. Never fails; takes
/// at most about three grace periods.
core::async::awaitable<void> lsp_shutdown_server(const LspClient& client);

/// Waits up to `limit` for the process's end; true when it has ended.
core::async::awaitable<bool> lsp_wait_exited(const LspClient& client, std::chrono::nanoseconds limit);

}  // namespace zephrin::lsp
