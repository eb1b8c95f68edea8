// The two companion tasks of every server the hub runs: the worker turns the server's published
// diagnostics and refresh requests into document state and hub events; the status watch forwards
// each status it sees as an event until the server has stopped or failed. Cancelling the returned
// token ends a task at its next wait.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/unbounded_queue.h"
#include "core/async/watch.h"
#include "lsp/hub/hub.h"
#include "lsp/server_events.h"

namespace zephrin::lsp {

/// Holds only a weak reference to the hub, so it never keeps the hub alive.
core::async::CancellationToken spawn_hub_worker(const core::async::Executor& executor, std::string server_key,
                                                core::async::UnboundedQueue<ServerEvent>::Receiver notices,
                                                const std::shared_ptr<LspHub>& hub);

core::async::CancellationToken spawn_hub_watch(const core::async::Executor& executor, std::string server_key,
                                               core::async::Watch<ServerState>::Receiver status,
                                               HubEvents::Sender events);

/// The published diagnostics whose range touches the script, each with its range mapped to the
/// script, in the published order.
std::vector<LspDiagnostic> script_lsp_diagnostics(const std::vector<Json>& published, const WrapperDocument& wrapper);

}  // namespace zephrin::lsp
