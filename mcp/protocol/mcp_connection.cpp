#include "mcp/protocol/mcp_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <new>

#include "core/logging/log.h"

namespace zephrin::mcp {

namespace asio = core::async::asio;
namespace log = core::log;
using core::async::awaitable;

namespace {

constexpr const char* kLogTarget = "zephrin_mcp::protocol";

/// An invalid message is answered unless it was meant as a response.
bool answers_invalid(const jsonrpc::Message& message) {
  auto* invalid = std::get_if<jsonrpc::Invalid>(&message);
  return invalid && !invalid->response;
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

Json error_answer(const jsonrpc::Id& id, jsonrpc::Error error) {
  return jsonrpc::to_json(jsonrpc::ErrorResponse{id, std::move(error)});
}

/// The answer that carries `result`, marked as the request's style wants it.
Json result_answer(const RoutedRequest& routed, Json result, ResultKind kind) {
  if (routed.style == RequestStyle::Stateless) stamp_stateless(result, kind);
  return jsonrpc::to_json(jsonrpc::Response{routed.request.id, std::move(result)});
}

jsonrpc::Error internal_error() { return jsonrpc::Error{jsonrpc::kInternalError, "Internal error", {}}; }

/// A request whose handling ran out of memory ends with this error; the process and the other
/// requests go on.
jsonrpc::Error out_of_memory() {
  return jsonrpc::Error{
      jsonrpc::kInternalError, "Internal error: the server ran out of memory answering this request", {}};
}

/// The text of an exception in flight, for the log.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

McpConnection::McpConnection(std::shared_ptr<const Service> service, Transport transport, ServeOptions options)
    : service_(std::move(service)),
      reader_(std::move(transport.reader)),
      writer_(std::move(transport.writer)),
      options_(std::move(options)),
      strand_(asio::make_strand(reader_->executor())),
      in_flight_(options_.max_in_flight, options_.max_streams) {
  ServerInfo info = service_->info();
  tools_list_changed_ = info.capabilities.tools && info.capabilities.tools->list_changed;
  stateless_versions_ = offered_stateless_versions(info.protocol_version);
}

core::Result<QuitReason> McpConnection::end_result() {
  std::lock_guard lock(mutex_);
  return end_ ? *end_ : core::Result<QuitReason>(QuitReason::Closed);
}

void McpConnection::send(const Reply& reply, Json message) {
  if (reply.batch) reply.batch->add(std::move(message));
  else writer_->post(core::json::to_text(message));
}

void McpConnection::answer(const RoutedRequest& routed, Json result, ResultKind kind) {
  send(routed.reply, result_answer(routed, std::move(result), kind));
}

void McpConnection::answer_as_is(const RoutedRequest& routed, Json result) {
  send(routed.reply, jsonrpc::to_json(jsonrpc::Response{routed.request.id, std::move(result)}));
}

void McpConnection::refuse(const Reply& reply, const jsonrpc::Id& id, jsonrpc::Error error) {
  send(reply, error_answer(id, std::move(error)));
}

awaitable<void> McpConnection::run(std::shared_ptr<McpConnection> self) {
  // The token's cancellation is posted to the connection's strand and aborts a waiting read; the
  // loop also checks the token around every wait, for a cancellation that lands between them.
  auto stop =
      options_.cancellation.on_cancel([self] { asio::post(self->strand_, [self] { self->reader_->cancel(); }); });
  core::Result<QuitReason> reason = QuitReason::Closed;
  try {
    for (;;) {
      // While the client leaves answers unread, its further requests stay unread too: a client
      // that stops reading cannot make us queue without end.
      if (!writer_->has_room()) co_await writer_->wait_for_room(options_.cancellation);
      if (writer_->broken()) break;  // nobody reads our answers any more
      if (options_.cancellation.is_cancelled()) {
        reason = QuitReason::Cancelled;
        break;
      }
      auto got = co_await reader_->next();
      if (options_.cancellation.is_cancelled()) {
        reason = QuitReason::Cancelled;
        break;
      }
      if (!got) {
        reason = std::unexpected(got.error().context("cannot read the client's messages"));
        break;
      }
      if (got->kind == InputLine::Kind::End) break;
      if (got->kind == InputLine::Kind::TooLong) {
        log::debug(kLogTarget, "over-long line discarded", {log::field("bytes", got->length)});
        refuse(Reply{}, got->id,
               {jsonrpc::kParseError,
                fmt::format("Parse error: the line is longer than {} bytes", reader_->max_line_bytes()),
                {}});
      } else {
        handle_line(got->text);
      }
      // Awaited here, so requests that follow the client's readiness see its effects.
      for (auto& context : std::exchange(ready_, {})) co_await run_on_initialized(std::move(context));
    }
  } catch (...) {
    reason = std::unexpected(core::Error{fmt::format("the message reader failed: {}", current_exception_text())});
  }
  co_await end(std::move(reason));
}

awaitable<void> McpConnection::end(core::Result<QuitReason> reason) {
  {
    std::lock_guard lock(mutex_);
    end_ = reason;
  }
  // Requests still running are cancelled; the answers they give are still written.
  auto streams = in_flight_.close();
  co_await in_flight_.tasks_done();
  for (const auto& stream : streams) writer_->post(core::json::to_text(closing_answer(stream)));
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Every answer is out before the service says it has ended, so a program that exits then
  // loses none; a client that has gone fails the writer, which ends the wait.
  co_await writer_->drain();
  ended_.set();
  settled_.set();
}

void McpConnection::handle_line(const std::string& text) {
  if (is_blank(text)) return;
  auto parsed = jsonrpc::parse(text, options_.max_depth);
  if (auto* failure = std::get_if<jsonrpc::ParseFailure>(&parsed)) {
    log::debug(kLogTarget, "unreadable line", {log::field("error", failure->message)});
    refuse(Reply{}, jsonrpc::Id{}, {jsonrpc::kParseError, failure->message, {}});
  } else if (auto* batch = std::get_if<jsonrpc::Batch>(&parsed)) {
    handle_batch(std::move(*batch));
  } else {
    dispatch(std::move(std::get<jsonrpc::Message>(parsed)), Reply{});
  }
}

void McpConnection::handle_batch(jsonrpc::Batch batch) {
  if (batch.messages.empty()) {
    refuse(Reply{}, jsonrpc::Id{}, {jsonrpc::kInvalidRequest, "Invalid Request: empty batch", {}});
    return;
  }
  bool allowed;
  {
    std::lock_guard lock(mutex_);
    allowed = session_ && session_->version == kBatchVersion;
  }
  if (!allowed) {
    refuse(Reply{}, jsonrpc::Id{},
           {jsonrpc::kInvalidRequest,
            fmt::format("Invalid Request: JSON-RPC batches are part of protocol revision {} only", kBatchVersion),
            {}});
    return;
  }
  std::size_t answered = std::count_if(batch.messages.begin(), batch.messages.end(), [](const auto& m) {
    return std::holds_alternative<jsonrpc::Request>(m) || answers_invalid(m);
  });
  // One extra count held until every member is dispatched, so an early answer cannot end it.
  auto collector = std::make_shared<BatchReply>(writer_, answered + 1);
  Reply reply{collector};
  for (auto& m : batch.messages) dispatch(std::move(m), reply);
  collector->add(std::nullopt);
}

void McpConnection::dispatch(jsonrpc::Message message, const Reply& reply) {
  if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
    handle_request(std::move(*request), reply);
  } else if (auto* notification = std::get_if<jsonrpc::Notification>(&message)) {
    handle_notification(*notification);
  } else if (answers_invalid(message)) {
    const auto& invalid = std::get<jsonrpc::Invalid>(message);
    refuse(reply, invalid.id, {jsonrpc::kInvalidRequest, invalid.message, {}});
  }
  // A response (or a malformed one): we send no requests, so there is nothing it could answer.
}

void McpConnection::handle_request(jsonrpc::Request request, const Reply& reply) {
  const MethodEntry* entry = service_->table().find(request.method);
  RoutedRequest routed{std::move(request), RequestStyle::Handshake, {}, nullptr, reply};
  if (entry && entry->opens_session) {
    route(std::move(routed), entry);
    return;
  }
  routed.meta = request_meta(routed.request.params);
  auto stateless = stateless_revision(routed.meta, stateless_versions_);
  if (!stateless) {
    refuse(reply, routed.request.id, std::move(stateless.error()));
    return;
  }
  if (*stateless) {
    // The request carries its own revision and the client's capabilities.
    mark_opened();
    routed.style = RequestStyle::Stateless;
    routed.version = std::move(**stateless);
  } else {
    std::lock_guard lock(mutex_);
    if (session_) routed.version = session_->version;
  }
  if (routed.style == RequestStyle::Handshake && routed.version.empty() && !(entry && entry->before_session)) {
    refuse(reply, routed.request.id,
           {jsonrpc::kInvalidParams,
            fmt::format("Invalid params: the request has no \"{}\" in its _meta and no initialize has opened a session",
                        kProtocolVersionKey),
            {}});
    return;
  }
  route(std::move(routed), entry);
}

void McpConnection::route(RoutedRequest routed, const MethodEntry* entry) {
  const jsonrpc::Id id = routed.request.id;
  const Reply reply = routed.reply;
  if (!entry || !entry->answered_in(routed.style)) {
    // Methods of capabilities this server does not declare, and anything else.
    refuse(reply, id, {jsonrpc::kMethodNotFound, routed.request.method, {}});
    return;
  }
  if (routed.request.params.is_array()) {
    refuse(reply, id, {jsonrpc::kInvalidParams, "Invalid params: params must be an object", {}});
    return;
  }
  if (reply.batch && !entry->in_batch) {
    refuse(reply, id,
           {jsonrpc::kInvalidRequest,
            fmt::format("Invalid Request: {} must not be part of a batch", routed.request.method),
            {}});
    return;
  }
  if (auto* in_task = std::get_if<MethodEntry::InTask>(&entry->answer)) {
    start_task(std::move(routed), *in_task);
    return;
  }
  std::string method = routed.request.method;
  try {
    std::get<MethodEntry::AtOnce>(entry->answer)(*this, std::move(routed));
  } catch (...) {
    log::warn(kLogTarget, "method failed",
              {log::field("method", method), log::field("error", current_exception_text())});
    refuse(reply, id, internal_error());
  }
}

RequestContext McpConnection::context_for(RoutedRequest& routed) {
  RequestContext context;
  context.meta = std::move(routed.meta);
  context.style = routed.style;
  context.protocol_version = routed.version;
  if (routed.style == RequestStyle::Handshake) {
    std::lock_guard lock(mutex_);
    if (session_) context.initialize_params = session_->initialize_params;
  }
  context.peer = peer();
  return context;
}

void McpConnection::open_session(Session session) {
  {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }
  mark_opened();
}

bool McpConnection::session_opened() {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

void McpConnection::open_stream(const RoutedRequest& routed, Subscription subscription) {
  std::string ack = core::json::to_text(acknowledgement(subscription));
  auto refused = in_flight_.open_stream(std::move(subscription), [&] { writer_->post(std::move(ack)); });
  if (refused) {
    refuse(routed.reply, routed.request.id, std::move(*refused));
    return;
  }
  ready_.push_back(InitializedContext{peer(), RequestStyle::Stateless, routed.version});
}

// Each request is a task of its own on the connection's strand (see MethodHandler). A handler
// that finishes without waiting then costs no thread hand-over, which on a many-threaded runtime
// is most of a round trip's time.
void McpConnection::start_task(RoutedRequest routed, const MethodEntry::InTask& method) {
  auto task = in_flight_.start_task(routed.request.id);
  if (!task) {
    refuse(routed.reply, routed.request.id, std::move(task.error()));
    return;
  }
  RequestContext context = context_for(routed);
  context.cancellation = (*task)->token;
  asio::co_spawn(strand_, run_task(shared_from_this(), *task, std::move(routed), method, std::move(context)),
                 asio::detached);
}

awaitable<void> McpConnection::run_task(std::shared_ptr<McpConnection> self, std::shared_ptr<InFlight::Task> task,
                                        RoutedRequest routed, const MethodEntry::InTask& method,
                                        RequestContext context) {
  Json answer;
  // Whatever escapes the handler still answers the request: the client must not wait for ever.
  try {
    MethodOutcome outcome = co_await method.handler(std::move(routed.request.params), std::move(context));
    if (outcome) {
      answer = result_answer(routed, std::move(*outcome), method.kind);
    } else {
      answer = error_answer(routed.request.id, std::move(outcome.error()));
    }
  } catch (const std::bad_alloc&) {
    log::warn(kLogTarget, "request handler ran out of memory", {log::field("method", routed.request.method)});
    answer = error_answer(routed.request.id, out_of_memory());
  } catch (...) {
    log::warn(kLogTarget, "request handler failed",
              {log::field("method", routed.request.method), log::field("error", current_exception_text())});
    answer = error_answer(routed.request.id, internal_error());
  }
  if (!self->in_flight_.finish_task(routed.request.id, task)) {
    if (routed.reply.batch) routed.reply.batch->add(std::nullopt);
    co_return;
  }
  try {
    // Writing a large answer out may need as much memory again as building it did.
    self->send(routed.reply, std::move(answer));
  } catch (const std::bad_alloc&) {
    log::warn(kLogTarget, "answer ran out of memory", {log::field("method", routed.request.method)});
    self->send(routed.reply, error_answer(routed.request.id, out_of_memory()));
  }
}

void McpConnection::handle_notification(const jsonrpc::Notification& notification) {
  // Notifications the protocol acts on; any other (progress, roots/list_changed, …) needs nothing
  // from a tools server.
  using Handler = void (McpConnection::*)(const Json&);
  static constexpr std::pair<std::string_view, Handler> kNotifications[] = {
      {"notifications/cancelled", &McpConnection::on_cancelled},
      {"notifications/initialized", &McpConnection::on_client_initialized},
  };
  for (const auto& [method, handler] : kNotifications) {
    if (notification.method != method) continue;
    try {
      (this->*handler)(notification.params);
    } catch (...) {
      log::warn(kLogTarget, "notification handler failed",
                {log::field("method", notification.method), log::field("error", current_exception_text())});
    }
    return;
  }
}

void McpConnection::on_cancelled(const Json& params) {
  if (!params.is_object()) return;
  auto request_id = params.find("requestId");
  if (request_id == params.end() || !jsonrpc::is_request_id(*request_id)) return;
  in_flight_.cancel(jsonrpc::Id{*request_id});
}

void McpConnection::on_client_initialized(const Json&) {
  std::string version;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return;
    session_->initialized = true;
    version = session_->version;
  }
  ready_.push_back(InitializedContext{peer(), RequestStyle::Handshake, version});
}

awaitable<void> McpConnection::run_on_initialized(InitializedContext context) {
  const auto& handler = service_->initialized_handler();
  if (!handler) co_return;
  try {
    co_await handler(std::move(context));
  } catch (...) {
    log::warn(kLogTarget, "initialized handler failed", {log::field("error", current_exception_text())});
  }
}

awaitable<core::Result<void>> McpConnection::notify_tools_list_changed() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || writer_->broken()) co_return core::fail("the connection to the client is closed");
    if (session_ && session_->initialized)
      lines.push_back(
          core::json::to_text(jsonrpc::to_json(jsonrpc::Notification{"notifications/tools/list_changed", nullptr})));
  }
  // A stream is listed only once its acknowledgement is queued, so no notification overtakes it.
  in_flight_.for_each_tools_stream(
      [&](const Subscription& stream) { lines.push_back(core::json::to_text(tools_list_changed_on(stream))); });
  if (lines.empty()) co_return core::Result<void>{};
  core::async::OneShot<core::async::error_code> written;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) writer_->post(std::move(lines[i]));
  // Lines go out in order, so the last one being written means all are.
  writer_->post(std::move(lines.back()), [written](const core::async::error_code& ec) { written.send(ec); });
  auto ec = co_await written.receive();
  if (ec) co_return std::unexpected(core::os_error(ec));
  co_return core::Result<void>{};
}

}  // namespace zephrin::mcp
