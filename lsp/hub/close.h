// Taking a document out of its server, and the idle reaper: a server whose last document left is
// stopped after the hub's idle delay, unless it was used again or left again meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "lsp/hub/hub.h"

namespace zephrin::lsp {

/// Runs under the caller's hold of the hub lock and never waits: sends "textDocument/didClose" for
/// `uri` to the server `server_key`, and when that server has no open script left marks it idle
/// under a new ticket and starts its reaper on `executor`.
void lsp_close_document(const std::shared_ptr<LspHub>& hub, HubState& state, const std::string& script_name,
                        const std::string& uri, const std::string& server_key, const core::async::Executor& executor);

/// Stops the servers of the given entries (shutdown, then exit, killed when late), then their
/// companion tasks; returns when all have stopped.
core::async::awaitable<void> lsp_stop_servers(std::vector<ServerEntry> entries);

}  // namespace zephrin::lsp
