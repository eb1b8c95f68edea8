// The JSON-RPC channel to one running server over Content-Length frames: one writer task owns the
// server's input, one reader task its output; requests are numbered 1, 2, 3 … and matched to their
// callers by id, each with its own time limit and cancellation token; the server's own requests and
// notifications go to a handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/event.h"
#include "core/async/unbounded_queue.h"
#include "core/json/json.h"
#include "core/jsonrpc/error_object.h"
#include "core/platform/fd.h"
#include "lsp/errors.h"

namespace zephrin::lsp {

using core::json::Json;

/// A handler's answer to a server request: its result or the error it answers with.
using ServerAnswer = std::expected<Json, core::jsonrpc::Error>;

/// Receives what the server originates. Both run on the reader task, one message at a time in
/// arrival order, so they must not wait.
class ServerMessageHandler {
 public:
  virtual ~ServerMessageHandler() = default;
  virtual ServerAnswer handle_server_request(const std::string& method, Json params) = 0;
  virtual void handle_server_notification(const std::string& method, Json params) = 0;
};

using RequestResult = std::expected<Json, LspError>;

/// Where the reader puts the answer to one request.
struct ReplySlot {
  std::mutex mutex;
  std::optional<RequestResult> result;
  core::async::Event ready;

  /// Stores the first result and wakes the waiter; later ones are dropped.
  void fulfil(RequestResult value);
};

/// One connection. Shared by the client and the two tasks; it ends with the last of them.
class LspConnection {
 public:
  LspConnection(core::async::UnboundedQueue<std::string>::Sender frames, core::async::CancellationToken ender)
      : outgoing(std::move(frames)), end_server(std::move(ender)) {}

  /// Why the reader gave the server up, when its output broke the framing: the error its waiting
  /// requests got. Set before the connection closes.
  std::optional<LspError> fault() const;
  void set_fault(LspError error);

  /// Complete frames for the writer task.
  core::async::UnboundedQueue<std::string>::Sender outgoing;
  std::mutex pending_mutex;
  std::unordered_map<std::int64_t, std::shared_ptr<ReplySlot>> pending;
  std::atomic<std::int64_t> next_id{1};
  std::atomic<bool> closed{false};
  /// Cancelled by the reader when the server's output cannot be read on: the server is of no use.
  const core::async::CancellationToken end_server;

 private:
  mutable std::mutex fault_mutex_;
  std::optional<LspError> fault_;
};

/// A connection whose two tasks have not started, with the queue its writer takes frames from.
struct UnstartedConnection {
  std::shared_ptr<LspConnection> connection;
  core::async::UnboundedQueue<std::string>::Receiver frames;
};
/// `end_server` is cancelled when the server's output cannot be read on (see `lsp_reader_task`).
UnstartedConnection make_lsp_connection(core::async::CancellationToken end_server = {});

/// The only writer of the server's input: writes the queued frames in order until the connection
/// closes or a write fails, then closes the connection and the input.
core::async::awaitable<void> lsp_writer_task(std::shared_ptr<LspConnection> connection,
                                             core::async::UnboundedQueue<std::string>::Receiver frames,
                                             core::platform::Fd input);

/// The only reader of the server's output: matches answers to requests and hands the server's own
/// messages to `handler`, one at a time; closes the connection when the output ends. Output that
/// breaks the framing (a frame past the bound, a header that cannot be read) cannot be read on: the
/// reader records it as the connection's fault, ends every waiting request with it, closes the
/// connection and cancels `end_server`.
core::async::awaitable<void> lsp_reader_task(std::shared_ptr<LspConnection> connection, core::platform::Fd output,
                                             std::shared_ptr<ServerMessageHandler> handler);

/// Queues one frame with `body`; NotRunning when the connection is closed or its writer gone.
std::expected<void, LspError> write_lsp_frame(LspConnection& connection, std::string_view body);

/// Sends one request (no "params" member when `params` is none) and waits for its answer, the time
/// limit (counted from the queuing) or the token: the result, Server, Timeout, Cancelled or
/// NotRunning. A time-out or a cancellation withdraws the request and sends "$/cancelRequest".
/// UnexpectedReply when the params cannot be written as JSON (text that is not UTF-8).
core::async::awaitable<RequestResult> lsp_request(std::shared_ptr<LspConnection> connection, std::string method,
                                                  std::optional<Json> params, std::chrono::nanoseconds timeout,
                                                  core::async::CancellationToken token);

/// Queues one notification without waiting for the writer.
std::expected<void, LspError> lsp_notify(LspConnection& connection, std::string_view method, const Json& params);

/// Withdraws the request `id` and tells the server; a failure to send is ignored.
void lsp_cancel_request(LspConnection& connection, std::int64_t id);

/// Marks the connection closed and ends every waiting request with `why` (NotRunning unless said).
/// Also wakes the writer, which then closes the server's input. A second call changes nothing.
void close_lsp_connection(LspConnection& connection, const LspError& why = LspError::not_running());

/// How the reader parses a body: one JSON value nested at most this deep.
inline constexpr std::size_t kMaxMessageDepth = 128;

}  // namespace zephrin::lsp
