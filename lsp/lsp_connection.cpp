/*
 * Carries JSON-RPC messages to and from one language server and pairs answers with the coroutines
 * waiting for them. A request registers a ReplySlot under its id, queues a frame for the writer
 * task and sleeps; the reader task decodes frames, takes the slot out of the pending map and
 * fulfils it, or passes the server's own messages to the handler. The closed flag, the pending map
 * and the queue are shared by callers and both tasks. Closing sets the flag, then empties the map,
 * then closes the queue, and a fault has to be recorded before that.
 */
#include "lsp/lsp_connection.h"

#include <array>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "core/async/strand.h"
#include "core/json/json_parse.h"
#include "core/jsonrpc/message.h"
#include "core/logging/log.h"
#include "core/platform/fd_stream.h"
#include "lsp/framing.h"

namespace zephrin::lsp {
namespace {

namespace asio = core::async::asio;
using core::async::awaitable;
using core::platform::FdStream;

constexpr std::string_view kTarget = "zephrin_lsp::conn";

/// Compact JSON text of a value built from our own data and the server's: strict, so text that is
/// not UTF-8 is refused rather than sent changed.
std::expected<std::string, LspError> compact(const Json& value) {
  // dump() throws on text that is not valid UTF-8; turned into an error value here, it reaches the
  // caller as a failed send.
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(LspError::unexpected_reply(e.what()));
  }
}

// Builds the text by hand around the two encoded parts. Id 7 with method "shutdown" and no params
// gives {"jsonrpc":"2.0","id":7,"method":"shutdown"}; without an id the same text is a
// notification.
std::expected<std::string, LspError> envelope(std::optional<std::int64_t> id, std::string_view method,
                                              const Json* params) {
  std::string body;
  body.reserve(128);
  body += R"({"jsonrpc":"2.0",)";
  if (id) body += fmt::format(R"("id":{},)", *id);
  auto name = compact(Json(method));
  if (!name) return name;
  body += R"("method":)" + *name;
  if (params) {
    auto text = compact(*params);
    if (!text) return text;
    body += R"(,"params":)" + *text;
  }
  body += '}';
  return body;
}

/// An id that is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_id(const Json& id) {
  // Unsigned is tested first because the library counts it as an integer too; an id of 2^63 then
  // yields none instead of wrapping to a negative number.
  if (id.is_number_unsigned()) {
    const auto n = id.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return std::nullopt;
}

// An error member wins over a result. A code that is absent or no integer reads as 0 and a message
// that is no string as empty text, so a malformed error object still ends the request. The result
// is moved out, so the message is spent afterwards.
RequestResult result_of_answer(Json& message) {
  if (const auto error = message.find("error"); error != message.end()) {
    std::int64_t code = 0;
    std::string text;
    if (error->is_object()) {
      if (const auto c = error->find("code"); c != error->end()) code = integer_id(*c).value_or(0);
      if (const auto m = error->find("message"); m != error->end() && m->is_string()) text = m->get<std::string>();
    }
    return std::unexpected(LspError::server(code, std::move(text)));
  }
  const auto result = message.find("result");
  return result == message.end() ? Json(nullptr) : std::move(*result);
}

Json take_params(Json& message) {
  const auto params = message.find("params");
  return params == message.end() ? Json(nullptr) : std::move(*params);
}

// Runs the handler to its end before queuing the reply, so replies are queued in the order the
// requests came. The id goes back as the JSON value it arrived as, number or string. A reply that
// cannot be queued is dropped.
void answer_server_request(LspConnection& connection, ServerMessageHandler& handler, const std::string& method, Json id,
                           Json params) {
  namespace jsonrpc = core::jsonrpc;
  ServerAnswer answer = handler.handle_server_request(method, std::move(params));
  const Json message = answer ? jsonrpc::to_json(jsonrpc::Response{jsonrpc::Id{std::move(id)}, std::move(*answer)})
                              : jsonrpc::to_json(jsonrpc::ErrorResponse{jsonrpc::Id{std::move(id)}, answer.error()});
  (void)write_lsp_frame(connection, core::json::to_text(message));
}

void dispatch(LspConnection& connection, ServerMessageHandler& handler, std::string_view body) {
  auto parsed = core::json::parse_json(body, kMaxMessageDepth);
  // A bad body costs only itself: its frame has already been taken off the stream, so reading goes
  // on with the next one.
  if (!parsed) {
    core::log::warn(kTarget, "unparseable message from rust-analyzer: " + parsed.error().message);
    return;
  }
  Json& message = *parsed;
  std::optional<std::string> method;
  std::optional<Json> id;
  if (message.is_object()) {
    if (const auto m = message.find("method"); m != message.end() && m->is_string()) method = m->get<std::string>();
    if (const auto i = message.find("id"); i != message.end()) id = *i;
  }
  // The two members decide the kind: both make a server request, method alone a notification, id
  // alone an answer to one of our requests. A null id counts as present.
  if (method && id) {
    answer_server_request(connection, handler, *method, std::move(*id), take_params(message));
  } else if (method) {
    handler.handle_server_notification(*method, take_params(message));
  } else if (id) {
    const auto number = integer_id(*id);
    if (!number) {
      core::log::warn(kTarget, "response with unusable id " + core::json::to_text(*id));
      return;
    }
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(connection.pending_mutex);
      const auto it = connection.pending.find(*number);
      // A request withdrawn by a time-out or a cancellation has no entry any more, so its late
      // answer is dropped without a log line.
      if (it == connection.pending.end()) return;
      slot = std::move(it->second);
      connection.pending.erase(it);
    }
    // Fulfilled after the lock is released, so the map is free for other requests while the waiter
    // is woken.
    slot->fulfil(result_of_answer(message));
  } else {
    core::log::warn(kTarget, "message with neither method nor id");
  }
}

awaitable<void> read_frames(std::shared_ptr<LspConnection> connection, FdStream output,
                            std::shared_ptr<ServerMessageHandler> handler) {
  FrameReader reader(std::move(output));
  for (;;) {
    auto frame = co_await reader.next();
    if (!frame && frame.error().kind == FrameError::Kind::InvalidData) {
      // Nothing after such bytes can be read, and the server would wait on answers it never gets;
      // the process's waiter reports the fault as the server's end.
      auto fault = LspError::protocol(
          fmt::format("rust-analyzer's output cannot be read ({}), so it was stopped", frame.error().text));
      // Stored before closing, because a request that sees the closed flag reads the fault at
      // once; in the other order it could report plain NotRunning.
      connection->set_fault(fault);
      close_lsp_connection(*connection, fault);
      connection->end_server.cancel();
      co_return;
    }
    if (!frame) {
      // Its end (or its stream's failure) is the process's to tell: the waiter reports it.
      core::log::debug(kTarget, "rust-analyzer stream ended: " + frame.error().text);
      break;
    }
    if (!*frame) break;
    try {
      dispatch(*connection, *handler, **frame);
    } catch (const std::exception& e) {
      // One message that could not be handled must not end the conversation.
      core::log::warn(kTarget, std::string("message from rust-analyzer not handled: ") + e.what());
    }
  }
  // Both breaks lead here. Requests still waiting end with NotRunning instead of running out their
  // time limits.
  close_lsp_connection(*connection);
}

awaitable<void> write_frames(std::shared_ptr<LspConnection> connection,
                             core::async::UnboundedQueue<std::string>::Receiver frames, FdStream input) {
  for (;;) {
    auto frame = co_await frames.pop();
    // Frames still queued when the connection closes are left unwritten.
    if (!frame || connection->closed.load()) break;
    auto [ec, written] = co_await asio::async_write(input, asio::buffer(*frame), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  // After a failed write no request can reach the server, so those waiting are ended now. If the
  // connection was closed already, this changes nothing.
  close_lsp_connection(*connection);
  // Dropping the descriptor closes the server's input.
}

/// Which of the three ends of a request's wait came first.
enum class End : std::uint8_t { Answered, Cancelled, TimedOut };

// Returns when the first of the three completes; the operator cancels the others. Which one it was
// is not reported, as choose_end looks at the state afresh. as_tuple gives the timer's
// cancellation back as a value instead of an exception.
awaitable<void> wait_for_end(core::async::Event ready, core::async::CancellationToken token,
                             std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await (ready.wait() || token.cancelled() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

/// The end to take among those that hold now, in a fresh random order so none is preferred.
End choose_end(ReplySlot& slot, const core::async::CancellationToken& token,
               std::chrono::steady_clock::time_point deadline) {
  // One engine per thread, seeded on first use, so concurrent requests need no lock here.
  thread_local std::minstd_rand random(std::random_device{}());
  std::array<End, 3> order{End::Answered, End::Cancelled, End::TimedOut};
  std::shuffle(order.begin(), order.end(), random);
  // If an answer arrives just as the deadline passes, both ends hold: with TimedOut ahead in the
  // order the answer is discarded, with Answered ahead it is returned.
  for (End end : order) {
    switch (end) {
      case End::Answered:
        if (slot.ready.is_set()) return end;
        break;
      case End::Cancelled:
        if (token.is_cancelled()) return end;
        break;
      case End::TimedOut:
        if (std::chrono::steady_clock::now() >= deadline) return end;
        break;
    }
  }
  return End::TimedOut;  // woken by none of them: only the timer can
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  // Compared with the room left on the clock, since adding a limit such as nanoseconds::max() to
  // now would overflow. A negative limit counts as zero, so the deadline is now.
  if (timeout >= room) return std::chrono::steady_clock::time_point::max();
  return now + std::max(timeout, std::chrono::nanoseconds::zero());
}

}  // namespace

// The result is stored before ready is set, so whoever sees ready set can rely on a result being
// there. Moving the value out later leaves the optional engaged, so a further call is still
// dropped.
void ReplySlot::fulfil(RequestResult value) {
  {
    std::lock_guard lock(mutex);
    if (result) return;
    result = std::move(value);
  }
  ready.set();
}

// Returns a copy made under the lock, since the reader may record the fault while a caller asks
// for it.
std::optional<LspError> LspConnection::fault() const {
  std::lock_guard lock(fault_mutex_);
  return fault_;
}

void LspConnection::set_fault(LspError error) {
  std::lock_guard lock(fault_mutex_);
  fault_ = std::move(error);
}

UnstartedConnection make_lsp_connection(core::async::CancellationToken end_server) {
  // The connection keeps the sending end; the caller has to pass the receiver to lsp_writer_task,
  // or queued frames go nowhere.
  auto [sender, receiver] = core::async::UnboundedQueue<std::string>::channel();
  return UnstartedConnection{std::make_shared<LspConnection>(std::move(sender), std::move(end_server)),
                             std::move(receiver)};
}

awaitable<void> lsp_writer_task(std::shared_ptr<LspConnection> connection,
                                core::async::UnboundedQueue<std::string>::Receiver frames, core::platform::Fd input) {
  // release() gives the descriptor up to the stream, so it has a single owner.
  FdStream stream(co_await asio::this_coro::executor, input.release());
  co_await write_frames(std::move(connection), std::move(frames), std::move(stream));
}

awaitable<void> lsp_reader_task(std::shared_ptr<LspConnection> connection, core::platform::Fd output,
                                std::shared_ptr<ServerMessageHandler> handler) {
  FdStream stream(co_await asio::this_coro::executor, output.release());
  co_await read_frames(std::move(connection), std::move(stream), std::move(handler));
}

std::expected<void, LspError> write_lsp_frame(LspConnection& connection, std::string_view body) {
  if (connection.closed.load()) return std::unexpected(LspError::not_running());
  // The connection may close after the check above; a queue closed by then refuses the frame, and
  // the caller gets the same NotRunning.
  if (!connection.outgoing.push(encode_lsp_frame(body))) return std::unexpected(LspError::not_running());
  return {};
}

std::expected<void, LspError> lsp_notify(LspConnection& connection, std::string_view method, const Json& params) {
  auto body = envelope(std::nullopt, method, &params);
  if (!body) return std::unexpected(std::move(body.error()));
  return write_lsp_frame(connection, *body);
}

// The slot is removed before the server is told, so an answer already on its way finds no entry in
// dispatch.
void lsp_cancel_request(LspConnection& connection, std::int64_t id) {
  {
    std::lock_guard lock(connection.pending_mutex);
    connection.pending.erase(id);
  }
  Json params = Json::object();
  params["id"] = id;
  (void)lsp_notify(connection, "$/cancelRequest", params);
}

void close_lsp_connection(LspConnection& connection, const LspError& why) {
  // Set before the map is emptied. lsp_request tests the flag under pending_mutex, so a new
  // request either sees it and gives up or is in the map in time for the swap. Set after the swap,
  // it could let in a slot that nobody fulfils.
  connection.closed.store(true);
  std::unordered_map<std::int64_t, std::shared_ptr<ReplySlot>> dropped;
  {
    std::lock_guard lock(connection.pending_mutex);
    // Swapped out so that the slots are fulfilled outside the lock; a second call finds the map
    // empty.
    dropped.swap(connection.pending);
  }
  for (auto& [id, slot] : dropped) slot->fulfil(std::unexpected(why));
  connection.outgoing.close();
}

awaitable<RequestResult> lsp_request(std::shared_ptr<LspConnection> connection, std::string method,
                                     std::optional<Json> params, std::chrono::nanoseconds timeout,
                                     core::async::CancellationToken token) {
  // A request that fails further down has still used its number, so the ids on the wire may have
  // gaps.
  const std::int64_t id = connection->next_id.fetch_add(1);
  auto body = envelope(id, method, params ? &*params : nullptr);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(connection->pending_mutex);
    if (connection->closed.load()) co_return std::unexpected(connection->fault().value_or(LspError::not_running()));
    // Registered before the frame is queued; otherwise a quick answer could arrive before its slot
    // exists and be dropped.
    connection->pending[id] = slot;
  }
  if (auto written = write_lsp_frame(*connection, *body); !written) {
    // The frame was not queued, so the entry is just removed and no "$/cancelRequest" is sent.
    std::lock_guard lock(connection->pending_mutex);
    connection->pending.erase(id);
    co_return std::unexpected(std::move(written.error()));
  }
  const auto deadline = deadline_after(timeout);
  co_await core::async::on_own_strand(wait_for_end(slot->ready, token, deadline));
  switch (choose_end(*slot, token, deadline)) {
    case End::Answered: {
      std::lock_guard lock(slot->mutex);
      // Answered is chosen only when ready is set, so the optional holds a value here.
      co_return std::move(*slot->result);
    }
    case End::Cancelled: lsp_cancel_request(*connection, id); co_return std::unexpected(LspError::cancelled());
    case End::TimedOut: lsp_cancel_request(*connection, id); co_return std::unexpected(LspError::timeout(timeout));
  }
  co_return std::unexpected(LspError::not_running());
}

}  // namespace zephrin::lsp
