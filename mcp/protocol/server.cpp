/*
 * Serves one client over a line transport: a single task reads messages in order, and tool
 * requests run in tasks of their own beside it. Each line goes through parsing and dispatch, then
 * handle_request decides between session and stateless handling and route picks the method. Tool
 * requests are registered by begin before their task starts and leave through finish, which sends
 * or drops the answer. The session, the running requests and the subscriptions share one mutex.
 * shut_down comes last and marks the connection closed before it cancels what still runs.
 */
#include "mcp/protocol/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/async/event.h"
#include "core/jsonrpc/message.h"
#include "core/log.h"

namespace zephrin::mcp {

namespace asio = core::async::asio;
namespace log = core::log;
using core::async::awaitable;
using core::async::CancellationToken;
using core::async::error_code;

namespace {

constexpr const char* kLogTarget = "zephrin_mcp::protocol";

/// The one revision whose sessions take JSON-RPC batches.
constexpr std::string_view kBatchVersion = "2025-03-26";

/// Collects the answers of one batch and writes them as one array once the last is in.
class BatchReply {
 public:
  // `pending` must equal the number of add calls to come: with too many the array is never
  // written, with too few it goes out before all answers are in.
  BatchReply(std::shared_ptr<LineWriter> writer, std::size_t pending)
      : writer_(std::move(writer)), pending_(pending) {}

  // Counts one member as done. Null means it has no answer, as for a cancelled request, but it
  // still has to be counted.
  void add(std::optional<Json> answer) {
    std::string line;
    {
      std::lock_guard lock(mutex_);
      if (answer) answers_.push_back(std::move(*answer));
      // Only the call that brings the count to zero goes on. A batch in which nobody had an answer
      // writes nothing, not an empty array.
      if (--pending_ > 0 || answers_.empty()) return;
      line = jsonrpc::to_text(answers_);
    }
    // The text was built under the lock, but it is posted after the lock is released.
    writer_->post(std::move(line));
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  std::mutex mutex_;
  Json answers_ = Json::array();
  std::size_t pending_;
};

/// Where the answer to one request goes: its own line, or its batch.
struct Reply {
  // Null for a request that came on a line of its own; its answer is then posted directly.
  std::shared_ptr<BatchReply> batch;
};

Json result_message(const Json& id, Json result) {
  return jsonrpc::to_json(jsonrpc::Response{jsonrpc::Id{id}, std::move(result)});
}

Json error_message(const Json& id, int code, std::string_view message, std::optional<Json> data = std::nullopt) {
  return jsonrpc::to_json(jsonrpc::ErrorResponse{jsonrpc::Id{id}, jsonrpc::Error{code, std::string(message), std::move(data)}});
}

Json notification_message(std::string_view method, Json params = nullptr) {
  return jsonrpc::to_json(jsonrpc::Notification{std::string(method), std::move(params)});
}

/// An invalid message is answered unless it was meant as a response.
bool answers_invalid(const jsonrpc::Message& message) {
  // The count in handle_batch and the answering in dispatch both use this test; if they differed,
  // a batch would wait for an answer that never comes or close too early.
  auto* invalid = std::get_if<jsonrpc::Invalid>(&message);
  return invalid && !invalid->response;
}

bool is_blank(std::string_view text) {
  // True for an empty line as well. The '\r' covers blank lines that end in CRLF.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Gives null when params is not an object, or when `_meta` is absent or not an object. Such a
// request is then treated as part of the session, not refused for its `_meta`.
Json request_meta(const Json& params) {
  if (params.is_object()) {
    auto it = params.find("_meta");
    if (it != params.end() && it->is_object()) return *it;
  }
  return nullptr;
}

/// Results of the stateless era name their kind; list results also say how long they may be kept.
void stamp_stateless(Json& result, bool cacheable) {
  if (cacheable) {
    // The tool list can change at any time; a client without a subscription must ask again.
    result["ttlMs"] = 0;
    result["cacheScope"] = "private";
  }
  result["resultType"] = "complete";
}

// Returns the text of the first problem found, or nothing. `meta` must be an object. Capabilities
// are required, while client info may be absent and is checked only when present.
std::optional<std::string> envelope_problem(const Json& meta) {
  auto caps = meta.find(std::string(kClientCapabilitiesKey));
  if (caps == meta.end())
    return fmt::format("Invalid params: _meta is missing \"{}\"", kClientCapabilitiesKey);
  if (!caps->is_object()) return fmt::format("Invalid params: _meta \"{}\" must be an object", kClientCapabilitiesKey);
  auto info = meta.find(std::string(kClientInfoKey));
  if (info != meta.end() && !implementation_from_json(*info))
    return fmt::format("Invalid params: _meta \"{}\" must be an object with a string name and version",
                       kClientInfoKey);
  return std::nullopt;
}

}  // namespace

/// The state of one served connection, shared by the reading task, the request tasks and peers.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Handler> handler, Transport transport, ServeOptions options,
             core::async::Executor executor)
      : handler_(std::move(handler)),
        reader_(std::move(transport.reader)),
        writer_(std::move(transport.writer)),
        options_(std::move(options)),
        strand_(asio::make_strand(executor)) {
    // Asked once here, so both values below stay fixed for the life of the connection. The
    // initialize and discover answers call get_info again each time.
    ServerInfo info = handler_->get_info();
    tools_list_changed_ = info.capabilities.tools && info.capabilities.tools->list_changed;
    stateless_versions_ = offered_stateless_versions(info.protocol_version);
  }

  // `self` is held in the coroutine's frame and keeps the connection alive while the loop runs,
  // even if nobody else holds it.
  awaitable<void> run(std::shared_ptr<Connection> self);
  awaitable<core::Result<void>> notify_tools_list_changed();

  const core::async::Event& opened() const { return opened_; }
  const core::async::Event& ended() const { return ended_; }
  /// Set once the service has opened or ended, whichever comes first.
  const core::async::Event& settled() const { return settled_; }
  asio::strand<core::async::Executor>& strand() { return strand_; }
  // Before the end is recorded this reports Closed, so callers wait for ended or settled first.
  core::Result<QuitReason> end_result() {
    std::lock_guard lock(mutex_);
    return end_ ? *end_ : core::Result<QuitReason>(QuitReason::Closed);
  }
  Peer peer() { return Peer(shared_from_this()); }

 private:
  // Exists from an answered initialize on. `initialized` turns true with the client's
  // notifications/initialized, and until then tool list changes are not announced to the session.
  struct Session {
    std::string version;
    Json initialize_params;
    bool initialized = false;
  };
  // `cancelled` records that the client withdrew the request. The token alone cannot tell that,
  // since shut_down cancels it too.
  struct InFlight {
    CancellationToken token;
    bool cancelled = false;
  };
  // The map key is text, so the id is also kept as JSON to be sent back with the type the client
  // used.
  struct Subscription {
    Json id;
    bool tools = false;
  };

  void handle_line(const std::string& text);
  void handle_batch(jsonrpc::Batch batch);
  void dispatch(jsonrpc::Message message, const Reply& reply);
  void handle_request(jsonrpc::Request request, const Reply& reply);
  void handle_notification(const jsonrpc::Notification& notification);
  void route(Era era, const std::string& version, jsonrpc::Request request, Json meta, const Reply& reply);
  void answer_initialize(const jsonrpc::Request& request, const Reply& reply);
  void listen(const jsonrpc::Request& request, const std::string& version, const Reply& reply);
  Json discover_result();

  void start_tools_list(jsonrpc::Request request, RequestContext context, Era era, const Reply& reply);
  void start_tools_call(jsonrpc::Request request, RequestContext context, Era era, const Reply& reply);
  awaitable<void> run_tools_list(std::shared_ptr<Connection> self, std::shared_ptr<InFlight> flight,
                                 Json id, ListToolsParams params, RequestContext context, Era era, Reply reply);
  awaitable<void> run_tools_call(std::shared_ptr<Connection> self, std::shared_ptr<InFlight> flight,
                                 Json id, CallToolParams params, RequestContext context, Era era, Reply reply);
  awaitable<void> run_on_initialized(InitializedContext context);

  /// Registers a request that runs in a task; nullptr (and an answer sent) when its id is in use.
  std::shared_ptr<InFlight> begin(const jsonrpc::Request& request, const Reply& reply);
  void finish(const std::shared_ptr<InFlight>& flight, const Json& id, Json answer, const Reply& reply);
  RequestContext context_for(Era era, const std::string& version, Json meta);

  void send(const Reply& reply, Json message);
  void send_error(const Reply& reply, const Json& id, int code, std::string_view message,
                  std::optional<Json> data = std::nullopt) {
    send(reply, error_message(id, code, message, std::move(data)));
  }
  void mark_opened() {
    // opened_ is set first: whoever wakes on settled_ looks at opened_ to tell an opening from an
    // end. Each accepted stateless request comes through here, so both events are set repeatedly.
    opened_.set();
    settled_.set();
  }
  void shut_down(core::Result<QuitReason> reason);

  std::shared_ptr<Handler> handler_;
  std::unique_ptr<LineReader> reader_;
  std::shared_ptr<LineWriter> writer_;
  ServeOptions options_;
  bool tools_list_changed_ = false;
  std::vector<std::string> stateless_versions_;
  asio::strand<core::async::Executor> strand_;
  core::async::Event opened_;
  core::async::Event ended_;
  core::async::Event settled_;

  // Guards the members from here to end_. It is not recursive, so code holding it must not cancel
  // tokens or call a method that locks it again.
  std::mutex mutex_;
  std::optional<Session> session_;
  // Keyed by the text of the request id. An id may be in this map or among the subscriptions, but
  // not in both.
  std::unordered_map<std::string, std::shared_ptr<InFlight>> in_flight_;
  std::map<std::string, Subscription> subscriptions_;
  // Once true, finish drops answers, listen adds no subscription and notify_tools_list_changed
  // fails.
  bool closed_ = false;
  std::optional<core::Result<QuitReason>> end_;

  /// Readiness to hand to the handler before the next message is read (reading task only).
  std::vector<InitializedContext> ready_;
};

void Connection::send(const Reply& reply, Json message) {
  // Inside a batch the answer is only collected; otherwise it becomes a line at once. The mutex is
  // not taken here, so listen can call this while holding it.
  if (reply.batch) reply.batch->add(std::move(message));
  else writer_->post(jsonrpc::to_text(message));
}

awaitable<void> Connection::run(std::shared_ptr<Connection> self) {
  // The token's cancellation is posted to the connection's strand and aborts a waiting read; the
  // loop also checks the token around every read, for a cancellation that lands between reads.
  auto stop = options_.cancellation.on_cancel([self] {
    asio::post(self->strand_, [self] { self->reader_->cancel(); });
  });
  core::Result<QuitReason> reason = QuitReason::Closed;
  try {
    for (;;) {
      if (options_.cancellation.is_cancelled()) {
        reason = QuitReason::Cancelled;
        break;
      }
      auto got = co_await reader_->next();
      // Looked at before the read's own result: a cancelled read may come back as an error, and
      // the service would then end with a failure instead of Cancelled.
      if (options_.cancellation.is_cancelled()) {
        reason = QuitReason::Cancelled;
        break;
      }
      if (!got) {
        reason = std::unexpected(got.error().context("cannot read the client's messages"));
        break;
      }
      // The end of the input leaves the reason at Closed, its starting value, as does a broken
      // output further down.
      if (got->kind == InputLine::Kind::End) break;
      if (got->kind == InputLine::Kind::TooLong) {
        log::debug(kLogTarget, "over-long line discarded", {log::field("bytes", got->length)});
        // The id is null because the line was discarded before any id could be read from it. The
        // loop goes on with the next line.
        writer_->post(jsonrpc::to_text(error_message(
            nullptr, jsonrpc::kParseError,
            fmt::format("Parse error: the line is longer than {} bytes", reader_->max_line_bytes()))));
      } else {
        handle_line(got->text);
      }
      // Awaited here, so requests that follow the client's readiness see its effects.
      for (auto& context : std::exchange(ready_, {})) co_await run_on_initialized(std::move(context));
      if (writer_->broken()) break;  // nobody reads our answers any more
    }
  } catch (const std::exception& e) {
    reason = std::unexpected(core::Error{fmt::format("the message reader failed: {}", e.what())});
  }
  // Normal exits and caught exceptions both arrive here, so those waiting for the connection to
  // settle or end are released.
  shut_down(std::move(reason));
}

void Connection::shut_down(core::Result<QuitReason> reason) {
  // Tokens and ids are copied out under the lock and used after it, because cancelling can run
  // callbacks that need the same mutex.
  std::vector<CancellationToken> tokens;
  std::vector<Json> subscription_ids;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    end_ = reason;
    for (auto& [key, flight] : in_flight_) tokens.push_back(flight->token);
    for (auto& [key, sub] : subscriptions_) subscription_ids.push_back(sub.id);
    subscriptions_.clear();
  }
  // A client that is still there learns that its subscriptions ended; one that closed our input
  // has gone, so nothing more is written for it.
  if (reason && *reason == QuitReason::Cancelled) {
    for (auto& id : subscription_ids) {
      Json result = Json::object();
      result["_meta"] = Json::object({{std::string(kSubscriptionIdKey), id}});
      result["resultType"] = "complete";
      writer_->post(jsonrpc::to_text(result_message(id, std::move(result))));
    }
  }
  // closed_ is already true, so a request that finishes because of this cancellation finds it set
  // and sends no answer.
  for (auto& token : tokens) token.cancel();
  // The end result is stored before the events are set, so a woken waiter reads the final reason.
  // settled_ is needed for a service that ends without ever having opened.
  ended_.set();
  settled_.set();
}

// A line holds one of three things: a parse failure, answered with a null id, a batch, or a single
// message whose answer gets its own line.
void Connection::handle_line(const std::string& text) {
  if (is_blank(text)) return;
  auto line = jsonrpc::parse(text, options_.max_depth);
  if (auto* failure = std::get_if<jsonrpc::ParseFailure>(&line)) {
    log::debug(kLogTarget, "unreadable line", {log::field("error", failure->message)});
    writer_->post(jsonrpc::to_text(error_message(nullptr, jsonrpc::kParseError, failure->message)));
  } else if (auto* batch = std::get_if<jsonrpc::Batch>(&line)) {
    handle_batch(std::move(*batch));
  } else {
    dispatch(std::move(std::get<jsonrpc::Message>(line)), Reply{});
  }
}

void Connection::handle_batch(jsonrpc::Batch batch) {
  if (batch.messages.empty()) {
    send_error(Reply{}, nullptr, jsonrpc::kInvalidRequest, "Invalid Request: empty batch");
    return;
  }
  bool allowed;
  {
    std::lock_guard lock(mutex_);
    // Without a session no batch is accepted, even if its members are stateless requests that name
    // their own revision.
    allowed = session_ && session_->version == kBatchVersion;
  }
  if (!allowed) {
    send_error(Reply{}, nullptr, jsonrpc::kInvalidRequest,
               "Invalid Request: JSON-RPC batches are part of protocol revision 2025-03-26 only");
    return;
  }
  // Two requests and a notification give 2 here and a collector waiting for 3 calls: one per
  // request and one from the end of this method. With notifications alone it waits for 1 and
  // writes nothing.
  std::size_t answered = std::count_if(batch.messages.begin(), batch.messages.end(), [](const auto& m) {
    return std::holds_alternative<jsonrpc::Request>(m) || answers_invalid(m);
  });
  // One extra count held until every member is dispatched, so an early answer cannot end it.
  auto collector = std::make_shared<BatchReply>(writer_, answered + 1);
  Reply reply{collector};
  for (auto& m : batch.messages) dispatch(std::move(m), reply);
  // Gives back the extra count. If every member has been answered by now, this call writes the
  // array; otherwise the last request to finish does.
  collector->add(std::nullopt);
}

// Each request and each invalid message counted by handle_batch must lead to exactly one add on
// its reply, now or when its task ends. A path that returned silently would keep the whole batch
// from being written.
void Connection::dispatch(jsonrpc::Message message, const Reply& reply) {
  if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
    handle_request(std::move(*request), reply);
  } else if (auto* notification = std::get_if<jsonrpc::Notification>(&message)) {
    handle_notification(*notification);
  } else if (answers_invalid(message)) {
    const auto& invalid = std::get<jsonrpc::Invalid>(message);
    send_error(reply, invalid.id.value, jsonrpc::kInvalidRequest, invalid.message);
  }
  // A response (or a malformed one): we send no requests, so there is nothing it could answer.
}

void Connection::handle_request(jsonrpc::Request request, const Reply& reply) {
  const Json& id = request.id.value;
  // Looked at before `_meta`, so initialize opens a session even when its params name a stateless
  // revision there.
  if (request.method == "initialize") {
    if (reply.batch) {
      send_error(reply, id, jsonrpc::kInvalidRequest, "Invalid Request: initialize must not be part of a batch");
      return;
    }
    answer_initialize(request, reply);
    return;
  }
  Json meta = request_meta(request.params);
  auto version_it = meta.is_object() ? meta.find(std::string(kProtocolVersionKey)) : meta.end();
  // The presence of the key decides the style, not its value: a wrong type or an unknown revision
  // is refused and does not fall back to the session.
  if (meta.is_object() && version_it != meta.end()) {
    // Stateless: the request carries its own revision and the client's capabilities.
    if (!version_it->is_string()) {
      send_error(reply, id, jsonrpc::kInvalidParams,
                 fmt::format("Invalid params: _meta \"{}\" must be a string", kProtocolVersionKey));
      return;
    }
    std::string version = version_it->get<std::string>();
    if (std::find(stateless_versions_.begin(), stateless_versions_.end(), version) == stateless_versions_.end()) {
      // The client can choose again from this data. A request naming "2025-06-18" here, on a
      // server whose newest is "2026-07-28", gets supported ["2026-07-28"] and requested
      // "2025-06-18".
      Json data = Json::object();
      data["supported"] = stateless_versions_;
      data["requested"] = version;
      send_error(reply, id, kUnsupportedProtocolVersion,
                 fmt::format("Unsupported protocol version: {}", version), std::move(data));
      return;
    }
    if (auto problem = envelope_problem(meta)) {
      send_error(reply, id, jsonrpc::kInvalidParams, *problem);
      return;
    }
    // The first stateless request to pass these checks opens the service, even if route then
    // refuses its method.
    mark_opened();
    route(Era::Stateless, version, std::move(request), std::move(meta), reply);
    return;
  }
  // Placed after the stateless branch on purpose: a ping that names a revision in its `_meta` goes
  // to route, which does not know the method and refuses it.
  if (request.method == "ping") {  // allowed before initialize too
    send(reply, result_message(id, Json::object()));
    return;
  }
  std::string version;
  {
    std::lock_guard lock(mutex_);
    // Stays empty only without a session, as a negotiated version is one of the known handshake
    // revisions.
    if (session_) version = session_->version;
  }
  if (version.empty()) {
    send_error(reply, id, jsonrpc::kInvalidParams,
               fmt::format("Invalid params: the request has no \"{}\" in its _meta and no initialize has "
                           "opened a session",
                           kProtocolVersionKey));
    return;
  }
  route(Era::Handshake, version, std::move(request), std::move(meta), reply);
}

void Connection::route(Era era, const std::string& version, jsonrpc::Request request, Json meta,
                       const Reply& reply) {
  const std::string& method = request.method;
  // A copy, since the request is moved away further down while the answers still need its id.
  const Json id = request.id.value;
  bool stateless = era == Era::Stateless;

  // Must be kept in step with the chain below. Its last branch takes whatever is left as
  // subscriptions/listen, so a name added here without a branch of its own would be handled as a
  // subscription.
  auto known = [&] {
    static const char* const common[] = {"tools/list",     "tools/call",          "prompts/list",
                                         "resources/list", "resources/templates/list", "completion/complete"};
    for (auto* m : common)
      if (method == m) return true;
    return stateless && (method == "server/discover" || method == "subscriptions/listen");
  };
  if (!known()) {
    // logging/setLevel, prompts/get, resources/read, resources/subscribe, tasks/… and anything
    // else: this server declares none of those capabilities.
    send_error(reply, id, jsonrpc::kMethodNotFound, method);
    return;
  }
  // JSON-RPC also allows params by position, but these methods read theirs by name. Absent params
  // pass, and each method decides whether it can do without them.
  if (request.params.is_array()) {
    send_error(reply, id, jsonrpc::kInvalidParams, "Invalid params: params must be an object");
    return;
  }

  auto empty_list = [&](const char* key) {
    Json result = Json::object();
    result[key] = Json::array();
    if (stateless) stamp_stateless(result, true);
    send(reply, result_message(id, std::move(result)));
  };
  if (method == "tools/list") {
    start_tools_list(std::move(request), context_for(era, version, std::move(meta)), era, reply);
  } else if (method == "tools/call") {
    start_tools_call(std::move(request), context_for(era, version, std::move(meta)), era, reply);
  } else if (method == "prompts/list") {
    empty_list("prompts");
  } else if (method == "resources/list") {
    empty_list("resources");
  } else if (method == "resources/templates/list") {
    empty_list("resourceTemplates");
  } else if (method == "completion/complete") {
    Json result = Json::object();
    result["completion"] = Json::object({{"values", Json::array()}});
    if (stateless) stamp_stateless(result, false);
    send(reply, result_message(id, std::move(result)));
  } else if (method == "server/discover") {
    // Needs no test of the style: the method is known only statelessly, and discover_result stamps
    // its own result.
    send(reply, result_message(id, discover_result()));
  } else {
    listen(request, version, reply);
  }
}

// Fills in all but the cancellation token, which the start functions add once begin has registered
// the request. Stateless requests get no initialize params, even when a session is open on the
// same connection.
RequestContext Connection::context_for(Era era, const std::string& version, Json meta) {
  RequestContext context;
  context.meta = std::move(meta);
  context.era = era;
  context.protocol_version = version;
  if (era == Era::Handshake) {
    std::lock_guard lock(mutex_);
    if (session_) context.initialize_params = session_->initialize_params;
  }
  context.peer = peer();
  return context;
}

// Checks the params, settles the version, stores the session, queues the answer and then marks the
// service opened. A refusal returns before any state has changed.
void Connection::answer_initialize(const jsonrpc::Request& request, const Reply& reply) {
  const Json& id = request.id.value;
  const Json& params = request.params;
  if (!params.is_object()) {
    send_error(reply, id, jsonrpc::kInvalidParams,
               "Invalid params: initialize needs params with protocolVersion, capabilities and clientInfo");
    return;
  }
  auto requested = params.find("protocolVersion");
  if (requested == params.end() || !requested->is_string()) {
    send_error(reply, id, jsonrpc::kInvalidParams, "Invalid params: \"protocolVersion\" must be a string");
    return;
  }
  // Either member may be missing; only one that is present with another type than object is
  // refused.
  for (const char* key : {"capabilities", "clientInfo"}) {
    auto it = params.find(key);
    if (it != params.end() && !it->is_object()) {
      send_error(reply, id, jsonrpc::kInvalidParams, fmt::format("Invalid params: \"{}\" must be an object", key));
      return;
    }
  }
  ServerInfo info = handler_->get_info();
  // A client asking for "2026-07-28" is not refused: that is no handshake revision, so a server
  // with this newest version answers "2025-11-25", and the client decides whether to go on.
  std::string version = negotiate_handshake_version(requested->get<std::string>(), info.protocol_version);
  Json result = Json::object();
  result["protocolVersion"] = version;
  result["capabilities"] = to_json(info.capabilities);
  result["serverInfo"] = to_json(info.server_info);
  if (info.instructions) result["instructions"] = *info.instructions;
  {
    std::lock_guard lock(mutex_);
    // The params are kept whole because context_for passes them to the handler with each request
    // of the session.
    session_ = Session{version, params, false};
  }
  send(reply, result_message(id, std::move(result)));
  // Set after the answer is queued, so a program that was waiting for the opening and sends a
  // notification right away cannot get ahead of the initialize answer.
  mark_opened();
}

Json Connection::discover_result() {
  ServerInfo info = handler_->get_info();
  Json result = Json::object();
  // Lists stateless revisions only; the handshake ones are settled through initialize.
  result["supportedVersions"] = offered_stateless_versions(info.protocol_version);
  result["capabilities"] = to_json(info.capabilities);
  if (info.instructions) result["instructions"] = *info.instructions;
  stamp_stateless(result, true);
  // The server's identity travels in `_meta` here, while an initialize answer has it as a member
  // of the result.
  result["_meta"] = Json::object({{std::string(kServerInfoKey), to_json(info.server_info)}});
  return result;
}

// Opens a subscription: checks the filter, acknowledges what will be honored and records the id.
// No answer is sent now; the result follows only if shut_down ends the stream by cancellation.
void Connection::listen(const jsonrpc::Request& request, const std::string& version, const Reply& reply) {
  const Json& id = request.id.value;
  if (reply.batch) {
    // Its answer comes only when the stream ends, which would hold the whole batch back.
    send_error(reply, id, jsonrpc::kInvalidRequest, "Invalid Request: subscriptions/listen must not be part of a batch");
    return;
  }
  // find is called only on an object. The test is repeated in the next condition, where it comes
  // first and guards the comparison.
  auto filter = request.params.is_object() ? request.params.find("notifications") : request.params.end();
  if (!request.params.is_object() || filter == request.params.end() || !filter->is_object()) {
    send_error(reply, id, jsonrpc::kInvalidParams, "Invalid params: \"notifications\" must be an object");
    return;
  }
  auto tools = filter->find("toolsListChanged");
  // Needs a literal true from the client and a server that declares list changes. Otherwise the
  // stream is still opened, and the acknowledgement's empty `notifications` object tells the
  // client that nothing will come.
  bool wants_tools = tools != filter->end() && tools->is_boolean() && tools->get<bool>() && tools_list_changed_;
  Json honored = Json::object();
  if (wants_tools) honored["toolsListChanged"] = true;
  Json params = Json::object();
  params["_meta"] = Json::object({{std::string(kSubscriptionIdKey), id}});
  params["notifications"] = std::move(honored);
  std::string key = request.id.key();
  {
    std::lock_guard lock(mutex_);
    // Requests and subscriptions share one set of ids, since a cancellation names just an id and
    // must find one target.
    if (in_flight_.contains(key) || subscriptions_.contains(key)) {
      send(reply, error_message(id, jsonrpc::kInvalidRequest,
                                         "Invalid Request: the id is in use by a request in progress"));
      return;
    }
    // shut_down has already emptied the map by then, so a subscription added now would never be
    // ended.
    if (closed_) return;
    // Queued under the lock, so no change notification can overtake the acknowledgement.
    writer_->post(jsonrpc::to_text(
        notification_message("notifications/subscriptions/acknowledged", std::move(params))));
    subscriptions_.emplace(key, Subscription{id, wants_tools});
  }
  // Every accepted subscription queues a call of on_initialized, so a handler can get several on
  // one connection. It runs after this line is handled, when the subscription is already in place.
  ready_.push_back(InitializedContext{peer(), Era::Stateless, version});
}

void Connection::handle_notification(const jsonrpc::Notification& notification) {
  if (notification.method == "notifications/cancelled") {
    if (!notification.params.is_object()) return;
    auto request_id = notification.params.find("requestId");
    // A malformed cancellation is dropped silently, as a notification has no answer to carry an
    // error.
    if (request_id == notification.params.end() || !jsonrpc::is_request_id(*request_id)) return;
    // JSON text keeps the number 1 and the string "1" apart. It has to match the key under which
    // begin and listen stored the id.
    std::string key = request_id->dump();
    std::optional<CancellationToken> token;
    {
      std::lock_guard lock(mutex_);
      if (auto it = in_flight_.find(key); it != in_flight_.end()) {
        // Marked before the token is cancelled, so the task that wakes up from the cancellation
        // finds the mark in finish and sends nothing.
        it->second->cancelled = true;
        token = it->second->token;
      } else {
        // An id that is not known, such as that of a request already finished, removes nothing and
        // has no effect.
        subscriptions_.erase(key);  // a closed listen stream is not answered either
      }
    }
    // Outside the lock, since cancelling may run callbacks that end up taking it.
    if (token) token->cancel();
  } else if (notification.method == "notifications/initialized") {
    std::string version;
    {
      std::lock_guard lock(mutex_);
      // Without a session there is nothing to make ready, so the notification is ignored.
      if (!session_) return;
      session_->initialized = true;
      version = session_->version;
    }
    ready_.push_back(InitializedContext{peer(), Era::Handshake, version});
  }
  // Any other notification (progress, roots/list_changed, …) needs nothing from a tools server.
}

std::shared_ptr<Connection::InFlight> Connection::begin(const jsonrpc::Request& request, const Reply& reply) {
  auto flight = std::make_shared<InFlight>();
  std::string key = request.id.key();
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion happen under one lock, so two requests with the same id cannot
    // both get in.
    if (!in_flight_.contains(key) && !subscriptions_.contains(key)) {
      in_flight_.emplace(std::move(key), flight);
      return flight;
    }
  }
  send_error(reply, request.id.value, jsonrpc::kInvalidRequest,
             "Invalid Request: the id is in use by a request in progress");
  return nullptr;
}

// Ends a request that begin registered. Its task must call this exactly once, also after a
// failure: otherwise the id stays in use and a batch is held back.
void Connection::finish(const std::shared_ptr<InFlight>& flight, const Json& id, Json answer, const Reply& reply) {
  bool suppressed;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock that removes the entry. A cancellation either comes before and
    // suppresses the answer, or comes after, finds no entry and changes nothing.
    suppressed = flight->cancelled || closed_;
    auto it = in_flight_.find(id.dump());
    // The pointer is compared so that a task removes only its own registration. It is gone before
    // the answer is sent, so a client may reuse the id as soon as it has read the answer.
    if (it != in_flight_.end() && it->second == flight) in_flight_.erase(it);
  }
  // A suppressed member of a batch still counts down, or the answers of the other members would
  // never be written.
  if (!suppressed) send(reply, std::move(answer));
  else if (reply.batch) reply.batch->add(std::nullopt);
}

// Each request is a task of its own on the connection's strand (see Handler). A handler that
// finishes without waiting then costs no thread hand-over, which on a many-threaded runtime is
// most of a round trip's time.
void Connection::start_tools_list(jsonrpc::Request request, RequestContext context, Era era, const Reply& reply) {
  ListToolsParams params;
  if (request.params.is_object()) {
    auto cursor = request.params.find("cursor");
    // A cursor that is not a string is left out, and the list is asked for as if none had been
    // sent.
    if (cursor != request.params.end() && cursor->is_string()) params.cursor = cursor->get<std::string>();
  }
  auto flight = begin(request, reply);
  if (!flight) return;
  // The same token sits in the in-flight entry, which is how a client's cancellation or a shutdown
  // reaches the handler.
  context.cancellation = flight->token;
  // The task is detached and outlives this call, so it takes its arguments by value, and the
  // shared pointer keeps the connection alive until it is done.
  asio::co_spawn(strand_,
                 run_tools_list(shared_from_this(), flight, request.id.value, std::move(params), std::move(context),
                                era, reply),
                 asio::detached);
}

void Connection::start_tools_call(jsonrpc::Request request, RequestContext context, Era era, const Reply& reply) {
  const Json& id = request.id.value;
  const Json& p = request.params;
  // find needs an object; for anything else the end iterator stands in, and the next condition
  // refuses the request.
  auto name = p.is_object() ? p.find("name") : p.end();
  if (!p.is_object() || name == p.end() || !name->is_string()) {
    send_error(reply, id, jsonrpc::kInvalidParams, "Invalid params: \"name\" must be a string");
    return;
  }
  CallToolParams params;
  params.name = name->get<std::string>();
  // An explicit null counts as no arguments; any other value that is not an object is refused.
  if (auto args = p.find("arguments"); args != p.end() && !args->is_null()) {
    if (!args->is_object()) {
      send_error(reply, id, jsonrpc::kInvalidParams, "Invalid params: \"arguments\" must be an object");
      return;
    }
    params.arguments = *args;
  }
  // Registered only after the params have passed, so a refused call leaves no id behind.
  auto flight = begin(request, reply);
  if (!flight) return;
  context.cancellation = flight->token;
  asio::co_spawn(strand_,
                 run_tools_call(shared_from_this(), flight, id, std::move(params), std::move(context), era, reply),
                 asio::detached);
}

awaitable<void> Connection::run_tools_list(std::shared_ptr<Connection> self, std::shared_ptr<InFlight> flight,
                                           Json id, ListToolsParams params, RequestContext context, Era era,
                                           Reply reply) {
  Json answer;
  try {
    ListToolsResult listed = co_await handler_->list_tools(std::move(params), std::move(context));
    Json result = to_json(listed);
    // List results get the caching members in the stateless style; a session's result goes out
    // unchanged.
    if (era == Era::Stateless) stamp_stateless(result, true);
    answer = result_message(id, std::move(result));
  } catch (const std::exception& e) {
    // The exception's text goes to the log only, and the client reads a fixed message. The request
    // still reaches finish below.
    log::warn(kLogTarget, "tools/list handler failed", {log::field("error", e.what())});
    answer = error_message(id, jsonrpc::kInternalError, "Internal error");
  }
  self->finish(flight, id, std::move(answer), reply);
}

awaitable<void> Connection::run_tools_call(std::shared_ptr<Connection> self, std::shared_ptr<InFlight> flight,
                                           Json id, CallToolParams params, RequestContext context, Era era,
                                           Reply reply) {
  Json answer;
  try {
    CallToolOutcome outcome = co_await handler_->call_tool(std::move(params), std::move(context));
    // A handler has two ways to fail: an error it returns is passed to the client with its own
    // code, message and data, while an exception becomes an internal error.
    if (outcome) {
      Json result = to_json(*outcome);
      // The result of a call is not marked cacheable, unlike a list.
      if (era == Era::Stateless) stamp_stateless(result, false);
      answer = result_message(id, std::move(result));
    } else {
      answer = error_message(id, outcome.error().code, outcome.error().message, outcome.error().data);
    }
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "tools/call handler failed", {log::field("error", e.what())});
    answer = error_message(id, jsonrpc::kInternalError, "Internal error");
  }
  self->finish(flight, id, std::move(answer), reply);
}

// Exceptions are caught here because the reading loop awaits this directly; one that escaped would
// end the service.
awaitable<void> Connection::run_on_initialized(InitializedContext context) {
  try {
    co_await handler_->on_initialized(std::move(context));
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "initialized handler failed", {log::field("error", e.what())});
  }
}

// Announces a change to the session and to each subscription that asked for it, and completes when
// the last line is written. It may run beside the reading task, so the recipients are read under
// the lock.
awaitable<core::Result<void>> Connection::notify_tools_list_changed() {
  core::async::OneShot<error_code> written;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || writer_->broken()) co_return core::fail("the connection to the client is closed");
    std::vector<std::string> lines;
    // A session hears nothing until its client has sent notifications/initialized.
    if (session_ && session_->initialized)
      lines.push_back(jsonrpc::to_text(notification_message("notifications/tools/list_changed")));
    for (const auto& [key, sub] : subscriptions_) {
      if (!sub.tools) continue;
      Json params = Json::object();
      // Each stream gets a line with its own id, so a client with several can tell them apart.
      params["_meta"] = Json::object({{std::string(kSubscriptionIdKey), sub.id}});
      lines.push_back(jsonrpc::to_text(notification_message("notifications/tools/list_changed", params)));
    }
    // Having nobody to tell is a success, not an error. It also ensures that back() below has an
    // element.
    if (lines.empty()) co_return core::Result<void>{};
    // With a ready session and two subscriptions there are three lines: the first two are posted
    // without a callback, and the third reports for all.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) writer_->post(std::move(lines[i]));
    // Lines go out in order, so the last one being written means all are.
    writer_->post(std::move(lines.back()), [written](const error_code& ec) { written.send(ec); });
  }
  // Awaited after the lock is released, so a slow output does not block the reading task or the
  // requests.
  auto ec = co_await written.receive();
  if (ec) co_return std::unexpected(core::os_error(ec));
  co_return core::Result<void>{};
}

awaitable<core::Result<void>> Peer::notify_tools_list_changed() const {
  if (!connection_) co_return core::fail("no client is connected");
  co_return co_await connection_->notify_tools_list_changed();
}

// The default does nothing, so a handler overrides it only if it wants to act on the client's
// readiness.
awaitable<void> Handler::on_initialized(InitializedContext) { co_return; }

std::string to_string(QuitReason reason) { return reason == QuitReason::Closed ? "Closed" : "Cancelled"; }

awaitable<core::Result<QuitReason>> RunningService::wait() {
  // The end result is stored before this event is set, so what is read next is final.
  co_await connection_->ended().wait();
  co_return connection_->end_result();
}

Peer RunningService::peer() const { return connection_->peer(); }

namespace {

// Waits until the connection has opened or ended. Opening is tested first, so a service that
// opened and ended quickly is still handed over; otherwise the end result becomes the error text.
awaitable<core::Result<RunningService>> opened_service(std::shared_ptr<Connection> connection) {
  co_await connection->settled().wait();
  if (connection->opened().is_set()) co_return RunningService(connection);
  auto end = connection->end_result();
  if (!end) co_return std::unexpected(end.error());
  if (*end == QuitReason::Cancelled) co_return core::fail("the service was cancelled before the client's first request");
  co_return core::fail("the client closed the connection before its first request (initialize)");
}

}  // namespace

awaitable<core::Result<RunningService>> serve(std::shared_ptr<Handler> handler, Transport transport,
                                              ServeOptions options) {
  // Taken before the transport is moved into the connection, which leaves `reader` null here.
  auto executor = transport.reader->executor();
  auto connection = std::make_shared<Connection>(std::move(handler), std::move(transport), std::move(options), executor);
  // Reading starts with the call itself, not when the returned awaitable is awaited.
  asio::co_spawn(connection->strand(), connection->run(connection), asio::detached);
  return opened_service(std::move(connection));
}

}  // namespace zephrin::mcp
