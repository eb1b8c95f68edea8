/*
 * Turns each window operation into one request line on a local socket, and its answer line into a
 * typed result. The public operations build JSON arguments and pass them with a reader to
 * operation, which runs window_call and then the reader. window_call holds connection_mutex_ from
 * connecting to the outcome, so requests don't interleave. It uses connect and a hello when no
 * connection is kept, then sends the request through call. The flags line_cut and sent report how
 * far a write got; they help decide whether to keep the connection and whether to try again.
 */
#include "agent/attach/attach_client.h"

#include <cerrno>
#include <variant>

#include <fmt/format.h>

#include "agent/types/window_answers.h"
#include "core/async/strand.h"

namespace zephrin::agent {
namespace {

namespace asio = core::async::asio;
namespace platform = core::platform;
using core::async::awaitable;

std::unexpected<ToolError> failed(std::string text) { return std::unexpected(ToolError::failed(std::move(text))); }

std::unexpected<ToolError> connect_failed(const std::string& why) {
  return failed(fmt::format("Could not connect to Zephrin's attach pipe: {}", why));
}

AttachCallError transport(std::string message, bool sent) {
  return AttachCallError{AttachCallError::Kind::Transport, std::move(message), sent, {}};
}

}  // namespace

std::expected<void, ToolError> check_attach_owner(const core::Result<platform::LocalPeer>& peer,
                                                  platform::UserId self) {
  if (!peer) return failed(fmt::format("Could not check who owns the attach pipe: {}", peer.error().text()));
  if (!platform::is_trusted_owner(peer->uid, peer->file_owner, self)) return failed(std::string(kOwnedByAnotherUser));
  return {};
}

// The constructor is private, so std::make_shared could not reach it. A shared owner is required,
// because shared_from_this in window_call throws std::bad_weak_ptr without one.
std::shared_ptr<AttachClient> AttachClient::create(AttachConfig config) {
  return std::shared_ptr<AttachClient>(new AttachClient(std::move(config)));
}

// Reads the atomic instead of connection_, which belongs to whoever holds connection_mutex_,
// perhaps for minutes. Without a kept connection it probes the socket; CreateMissing::No keeps the
// probe from making the folder, and no folder means false.
bool AttachClient::is_listening() {
  if (attached_.load()) return true;
  auto folder = platform::private_socket_folder(platform::CreateMissing::No);
  return folder && platform::is_listening_socket(*folder / config_.pipe_name);
}

// A connection that is already greeted isn't told of the change; the new identity goes out with
// the next hello.
void AttachClient::set_client_info(std::string name, std::string version) {
  ClientIdentity identity = ClientIdentity::from(name, version);
  std::lock_guard lock(identity_mutex_);
  identity_ = std::move(identity);
}

ClientIdentity AttachClient::identity() const {
  std::lock_guard lock(identity_mutex_);
  return identity_;
}

// Call only while holding connection_mutex_. The reset also discards the buffered bytes, the ended
// mark and line_cut, so nothing of the old stream reaches the next connection.
void AttachClient::drop_connection() {
  connection_.reset();
  attached_.store(false);
}

awaitable<ToolResult<AttachConnection>> AttachClient::connect() {
  auto folder = platform::private_socket_folder(platform::CreateMissing::Yes);
  if (!folder) co_return connect_failed(folder.error().text());
  const auto path = *folder / config_.pipe_name;
  const auto start = std::chrono::steady_clock::now();
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto attempt = platform::connect_local_socket(path);
    if (!attempt) co_return connect_failed(attempt.error().text());
    if (attempt->state == platform::ConnectState::not_listening) co_return failed(std::string(kNoWindowListening));
    if (attempt->state == platform::ConnectState::busy) {
      // Checked after a busy attempt, so even a timeout of zero allows one try. With 3000 ms and
      // pauses of 50 ms there are roughly 60 tries at most.
      if (std::chrono::steady_clock::now() - start >= config_.connect_timeout)
        co_return failed(std::string(kNoWindowListening));
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    platform::LocalConnection& link = attempt->connection;
    // Nothing has been written: a socket of another user's program is closed unheard.
    const auto owner = platform::identify_local_peer(link.fd.get(), path);
    if (auto trusted = check_attach_owner(owner, platform::current_user_id()); !trusted)
      co_return std::unexpected(std::move(trusted.error()));
    AttachSocket socket(executor);
    boost::system::error_code ec;
    // The descriptor is lent first, and link gives it up only after assign succeeds. On failure
    // link still owns it; without the release, two owners would close the same descriptor.
    socket.assign(link.fd.get(), ec);
    if (ec) co_return connect_failed(ec.message());
    (void)link.fd.release();
    co_return AttachConnection{std::move(socket)};
  }
}

awaitable<LineBuffer::Line> AttachClient::exchange(AttachConnection& connection, const std::string& line, bool hello,
                                                   bool& sent) {
  // Set before the first byte and cleared only after the last. If the write fails, or the deadline
  // or token ends this coroutine during it, the flag stays true and marks the stream as unusable.
  connection.line_cut = true;
  auto [ec, written] =
      co_await asio::async_write(connection.socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec.message());
  connection.line_cut = false;
  // Set only once the whole line is out, so a later read error, an unreadable answer or a wrong id
  // counts as a failure after sending, which isn't retried. A hello doesn't set it.
  if (!hello) sent = true;
  co_return co_await read_line_limited(connection.socket, connection.buffer);
}

awaitable<std::expected<AttachResponse, AttachCallError>> AttachClient::call(AttachConnection& connection,
                                                                             const AttachRequest& request,
                                                                             const CancellationToken& token,
                                                                             bool& sent) {
  using namespace asio::experimental::awaitable_operators;
  const std::uint64_t id = next_id_.fetch_add(1);
  const std::string line = request_line(id, request);
  asio::steady_timer deadline(co_await asio::this_coro::executor, config_.answer_timeout);
  // The three sides end, and cancel each other, on one strand: see core/async/strand.h.
  auto race = exchange(connection, line, request.op == kHelloOp, sent) ||
              deadline.async_wait(asio::as_tuple(asio::use_awaitable)) || token.cancelled();
  // The index tells which side finished first: 0 the answer line, 1 the deadline, 2 the token.
  auto outcome = co_await core::async::on_own_strand(std::move(race));
  if (outcome.index() == 1)
    co_return std::unexpected(
        AttachCallError{AttachCallError::Kind::Tool, {}, false, ToolError::failed(std::string(kAnswerTimedOut))});
  if (outcome.index() == 2) co_return std::unexpected(AttachCallError{AttachCallError::Kind::Cancelled});
  auto& answer_line = std::get<0>(outcome);
  if (!answer_line) co_return std::unexpected(transport(std::move(answer_line.error()), sent));
  auto response = parse_attach_response(*answer_line);
  if (!response)
    co_return std::unexpected(
        transport(fmt::format("Zephrin sent an unreadable response ({})", response.error()), sent));
  // Another id means that requests and answers are out of step. As a Transport error it costs the
  // connection.
  if (response->id != id)
    co_return std::unexpected(transport("Zephrin answered a different request than the one sent", sent));
  co_return std::move(*response);
}

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<ToolResult<Json>> AttachClient::window_call(std::string op, Json args, CancellationToken token) {
  // Keeps the client alive across the suspensions below, even if the caller gives up its last
  // reference.
  auto self = shared_from_this();
  // Operations queue here in the order they asked; their tokens do not cut this wait short.
  auto guard = co_await connection_mutex_.lock(CancellationToken{});
  for (int attempt = 1;; ++attempt) {
    // A line that was cut off (a time-out or an abandoned call) would corrupt the stream.
    if (connection_ && connection_->line_cut) drop_connection();
    const bool reused = connection_.has_value();
    bool sent = false;
    if (!connection_) {
      auto fresh = co_await connect();
      if (!fresh) co_return std::unexpected(std::move(fresh.error()));
      const ClientIdentity identity = this->identity();
      bool hello_sent = false;
      // Named: g++ 12 coroutines: see ARCHITECTURE.md.
      const AttachRequest greeting{std::string(kHelloOp), std::nullopt, identity.name, identity.version, 1};
      // Greeted while still a local: if the hello fails or is refused, connection_ stays empty,
      // the socket goes with this frame, and the next operation starts over.
      auto hello = co_await call(*fresh, greeting, token, hello_sent);
      if (!hello) {
        switch (hello.error().kind) {
          case AttachCallError::Kind::Transport:
            co_return failed(fmt::format("The connection to Zephrin failed: {}", hello.error().message));
          case AttachCallError::Kind::Tool: co_return std::unexpected(std::move(hello.error().tool));
          case AttachCallError::Kind::Cancelled: co_return std::unexpected(ToolError::cancelled());
        }
      }
      if (!hello->ok) co_return std::unexpected(tool_error_from_attach(hello->error, hello->code));
      connection_.emplace(std::move(*fresh));
      attached_.store(true);
    }

    // op and args are copied, not moved, because a second pass needs them again.
    const AttachRequest request{op, args};
    auto answer = co_await call(*connection_, request, token, sent);
    if (answer) {
      if (!answer->ok) co_return std::unexpected(tool_error_from_attach(answer->error, answer->code));
      co_return std::move(answer->result);
    }
    AttachCallError& error = answer.error();
    switch (error.kind) {
      case AttachCallError::Kind::Transport:
        drop_connection();
        // Once the whole line is out, the window may have acted on it. Sending it again could run
        // a script twice, so the doubt is passed to the agent instead.
        if (error.sent)
          co_return failed(fmt::format(
              "The connection to Zephrin was lost after the request was sent ({}). It may or may not have been "
              "carried out; check the Zephrin window before trying again.",
              error.message));
        // A kept connection can go stale while idle, for instance when the window was restarted.
        // The request wasn't written whole, so it is sent once more: pass 1 has reused true and
        // fails, pass 2 connects afresh with reused false, and a failure there is final.
        if (attempt == 1 && reused) continue;
        co_return failed(fmt::format("The connection to Zephrin failed: {}", error.message));
      case AttachCallError::Kind::Tool:
        if (connection_->line_cut) drop_connection();
        co_return std::unexpected(std::move(error.tool));
      // Dropped even if the line was written whole: the answer may still come, and the next
      // operation would read it in place of its own.
      case AttachCallError::Kind::Cancelled: drop_connection(); co_return std::unexpected(ToolError::cancelled());
    }
  }
}
#pragma GCC diagnostic pop

// The reader returns the record or a text saying what is wrong with the result. It runs after
// window_call has ended, so its failure doesn't touch the connection.
template <class R, class Reader>
awaitable<ToolResult<R>> AttachClient::operation(std::string op, Json args, CancellationToken token, Reader reader) {
  auto result = co_await window_call(op, std::move(args), std::move(token));
  if (!result) co_return std::unexpected(std::move(result.error()));
  auto record = reader(std::move(*result));
  if (!record) co_return failed(fmt::format("Zephrin sent an unexpected {} result: {}", op, record.error()));
  co_return std::move(*record);
}

namespace {

// An empty optional leaves the key out instead of sending null. Only presence is tested, so a
// present 0 or empty string is still written.
void put_optional(Json& args, const char* key, const auto& value) {
  if (value) args[key] = *value;
}

}  // namespace

PendingToolResult<ListTabsResult> AttachClient::list_tabs(CancellationToken token) {
  return operation<ListTabsResult>("list_tabs", Json::object(), std::move(token), read_list_tabs_result);
}

PendingToolResult<OpenScriptInfo> AttachClient::get_open_script(GetOpenScriptRequest request, CancellationToken token) {
  Json args = Json::object();
  put_optional(args, "tab_id", request.tab_id);
  return operation<OpenScriptInfo>("get_open_script", std::move(args), std::move(token), read_open_script_info);
}

PendingToolResult<OpenScriptInfo> AttachClient::open_script(OpenScriptRequest request, CancellationToken token) {
  Json args = Json::object();
  args["code"] = std::move(request.code);
  put_optional(args, "name", request.name);
  if (request.crates) args["crates"] = CratesArg::to_json(*request.crates);
  return operation<OpenScriptInfo>("open_script", std::move(args), std::move(token), read_open_script_info);
}

PendingToolResult<SetScriptResult> AttachClient::set_open_script(SetOpenScriptRequest request,
                                                                 CancellationToken token) {
  Json args = Json::object();
  args["code"] = std::move(request.code);
  put_optional(args, "tab_id", request.tab_id);
  return operation<SetScriptResult>("set_open_script", std::move(args), std::move(token), read_set_script_result);
}

PendingToolResult<WindowRunResult> AttachClient::run_open_script(RunOpenScriptRequest request,
                                                                 CancellationToken token) {
  Json args = Json::object();
  put_optional(args, "tab_id", request.tab_id);
  // The window gets this limit as an argument; the client's own wait stays answer_timeout, ten
  // minutes by default.
  put_optional(args, "timeout_s", request.timeout_s);
  return operation<WindowRunResult>("run_open_script", std::move(args), std::move(token), read_window_run_result);
}

PendingToolResult<AgentOutput> AttachClient::get_last_output(GetLastOutputRequest request, CancellationToken token) {
  Json args = Json::object();
  put_optional(args, "tab_id", request.tab_id);
  put_optional(args, "max_chars", request.max_chars);
  return operation<AgentOutput>("get_last_output", std::move(args), std::move(token), read_agent_output);
}

PendingToolResult<ConfirmResult> AttachClient::confirm_action(ConfirmRequest request, CancellationToken token) {
  Json args = Json::object();
  args["tool"] = std::move(request.tool);
  args["title"] = std::move(request.title);
  put_optional(args, "detail", request.detail);
  put_optional(args, "detail_label", request.detail_label);
  put_optional(args, "tab_id", request.tab_id);
  return operation<ConfirmResult>("confirm_action", std::move(args), std::move(token), read_confirm_result);
}

}  // namespace zephrin::agent
