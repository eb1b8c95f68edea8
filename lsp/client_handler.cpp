/*
 * Records the handshake and the end of the server in one progress record, from which
 * update_progress derives the published state, and queues refresh events.
 */
#include "lsp/client_handler.h"

namespace zephrin::lsp {

ClientHandler::ClientHandler(std::string uri, std::string name, Json settings, EventSender events)
    : root_uri(std::move(uri)),
      root_name(std::move(name)),
      events_(std::move(events)),
      settings_(std::move(settings)) {}

void ClientHandler::mark_handshake_done() {
  update_progress([](WorkDoneProgress& p) { p.handshake_done = true; });
}

void ClientHandler::set_final_state(ServerState state) {
  update_progress([&](WorkDoneProgress& p) {
    p.final_state = std::move(state);
    // Cleared in the same locked change, so the published state is derived without leftover
    // progress.
    p.active.clear();
  });
}

void ClientHandler::queue_refresh() { (void)events_.push(RefreshRequested{}); }

}  // namespace zephrin::lsp
