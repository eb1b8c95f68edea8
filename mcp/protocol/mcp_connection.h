// One served connection: the reading task, the routing of each message through the method table,
// the session, the requests in flight, and the end of the service. Shared by the reading task, the
// request tasks and the peers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/event.h"
#include "core/error.h"
#include "core/jsonrpc/message.h"
#include "mcp/protocol/batch_reply.h"
#include "mcp/protocol/in_flight.h"
#include "mcp/protocol/line_transport.h"
#include "mcp/protocol/method_table.h"
#include "mcp/protocol/peer.h"
#include "mcp/protocol/quit_reason.h"
#include "mcp/protocol/serve_options.h"
#include "mcp/protocol/service.h"
#include "mcp/protocol/session.h"

namespace zephrin::mcp {

class McpConnection final : public NotificationSink, public std::enable_shared_from_this<McpConnection> {
 public:
  McpConnection(std::shared_ptr<const Service> service, Transport transport, ServeOptions options);

  /// Reads and answers messages until the input ends, the output breaks or the service's token
  /// is cancelled; then ends the service.
  core::async::awaitable<void> run(std::shared_ptr<McpConnection> self);

  core::async::awaitable<core::Result<void>> notify_tools_list_changed() override;

  const core::async::Event& opened() const { return opened_; }
  const core::async::Event& ended() const { return ended_; }
  /// Set once the service has opened or ended, whichever comes first.
  const core::async::Event& settled() const { return settled_; }
  core::async::asio::strand<core::async::Executor>& strand() { return strand_; }
  core::Result<QuitReason> end_result();
  Peer peer() { return Peer(shared_from_this()); }

  // What the methods of the table do with a request.

  ServerInfo info() const { return service_->info(); }
  bool offers_tools_list_changed() const { return tools_list_changed_; }
  /// The result, marked as its style wants it.
  void answer(const RoutedRequest& routed, Json result, ResultKind kind = ResultKind::Plain);
  /// The result as it stands, already in its style's form.
  void answer_as_is(const RoutedRequest& routed, Json result);
  void refuse(const Reply& reply, const jsonrpc::Id& id, jsonrpc::Error error);
  /// Opens the session that an answered initialize names.
  void open_session(Session session);
  /// Whether an initialize has opened the session.
  bool session_opened();
  /// Opens a notification stream and acknowledges it.
  void open_stream(const RoutedRequest& routed, Subscription subscription);
  /// Runs a registered method in a task of its own.
  void start_task(RoutedRequest routed, const MethodEntry::InTask& method);

 private:
  void handle_line(const std::string& text);
  void handle_batch(jsonrpc::Batch batch);
  void dispatch(jsonrpc::Message message, const Reply& reply);
  void handle_request(jsonrpc::Request request, const Reply& reply);
  void route(RoutedRequest routed, const MethodEntry* entry);
  void handle_notification(const jsonrpc::Notification& notification);
  void on_cancelled(const Json& params);
  void on_client_initialized(const Json& params);
  core::async::awaitable<void> run_task(std::shared_ptr<McpConnection> self, std::shared_ptr<InFlight::Task> task,
                                        RoutedRequest routed, const MethodEntry::InTask& method,
                                        RequestContext context);
  core::async::awaitable<void> run_on_initialized(InitializedContext context);
  /// What the request's handler learns of it; takes its `_meta`.
  RequestContext context_for(RoutedRequest& routed);
  void send(const Reply& reply, Json message);
  void mark_opened() {
    opened_.set();
    settled_.set();
  }
  /// Cancels what still runs, waits for it, answers the open streams and writes out every answer.
  core::async::awaitable<void> end(core::Result<QuitReason> reason);

  std::shared_ptr<const Service> service_;
  std::unique_ptr<LineReader> reader_;
  std::shared_ptr<LineWriter> writer_;
  ServeOptions options_;
  bool tools_list_changed_ = false;
  std::vector<std::string> stateless_versions_;
  core::async::asio::strand<core::async::Executor> strand_;
  InFlight in_flight_;
  core::async::Event opened_;
  core::async::Event ended_;
  core::async::Event settled_;

  std::mutex mutex_;
  std::optional<Session> session_;
  bool closed_ = false;
  std::optional<core::Result<QuitReason>> end_;

  /// Readiness to hand to the program before the next message is read (reading task only).
  std::vector<InitializedContext> ready_;
};

}  // namespace zephrin::mcp
