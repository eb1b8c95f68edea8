// The first step of every hover and completion: the script's text brought into the hub and its
// server, then a wait until that server is ready.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "lsp/errors.h"
#include "lsp/hub/hub.h"

namespace zephrin::lsp {

/// Opens the script under `script_name`, then waits up to the hub's ready limit. The token counts
/// only during the ready wait.
core::async::awaitable<std::expected<void, LspError>> lsp_hub_acquire(std::shared_ptr<LspHub> hub,
                                                                      std::string script_name, std::string code,
                                                                      core::async::CancellationToken token);

/// Waits until the server holding the script's document is Ready: NotRunning when there is none or
/// it stopped or failed, Cancelled when `token` fires, Timeout after `limit`.
core::async::awaitable<std::expected<void, LspError>> lsp_hub_wait_ready(LspHub& hub, const std::string& script_name,
                                                                         core::async::CancellationToken token,
                                                                         std::chrono::nanoseconds limit);

}  // namespace zephrin::lsp
