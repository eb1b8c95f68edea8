// The client's side of what the server originates: its requests are answered at once from what the
// handler holds, its notifications update the progress record, the published state and the event
// queue. One handler per running server, shared by the reader task, the process waiter and the client.
#pragma once

#include <mutex>
#include <string>

#include "core/async/unbounded_queue.h"
#include "core/async/watch.h"
#include "core/json/json.h"
#include "lsp/lsp_connection.h"
#include "lsp/progress.h"
#include "lsp/server_events.h"

namespace zephrin::lsp {

using core::json::Json;

class ClientHandler : public ServerMessageHandler {
 public:
  using EventSender = core::async::UnboundedQueue<ServerEvent>::Sender;

  /// `settings` is the rust-analyzer settings object the server was started with.
  ClientHandler(std::string root_uri, std::string root_name, Json settings, EventSender events);

  ServerAnswer handle_server_request(const std::string& method, Json params) override;
  void handle_server_notification(const std::string& method, Json params) override;

  /// The start has queued "initialized".
  void mark_handshake_done();
  /// The process has ended: Stopped or Failed from now on.
  void set_final_state(ServerState state);

  /// A receiver of the published state.
  core::async::Watch<ServerState>::Receiver subscribe_state() const { return state_.subscribe(); }
  ServerState current_state() const { return state_.current(); }

  const std::string root_uri;
  const std::string root_name;

 private:
  /// Runs `change` on the record, then derives and publishes the state, all under the progress lock
  /// (then the channel's own), so publications follow the order of the changes.
  template <class Change>
  void update_progress(Change change) {
    std::lock_guard lock(progress_mutex_);
    change(progress_);
    state_.send_if_changed(derive_server_state(progress_));
  }
  void queue_refresh();

  core::async::Watch<ServerState> state_{ServerState::starting()};
  EventSender events_;
  std::mutex progress_mutex_;
  WorkDoneProgress progress_;
  std::mutex settings_mutex_;
  Json settings_;
};

}  // namespace zephrin::lsp
