// The requests of one connection still waiting for their answer: those running in a task, and the
// open subscription streams, which are answered when they close. Their ids are unique among them,
// and each kind has a bound of its own, so a client cannot make the server hold work without end,
// and streams that stay open for the whole session never crowd out the requests.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/event.h"
#include "core/jsonrpc/error_object.h"
#include "core/jsonrpc/id.h"
#include "mcp/protocol/subscriptions.h"

namespace zephrin::mcp {

/// Enough for an agent's concurrent calls (eight runs, a check and the quick tools at once) many
/// times over.
inline constexpr std::size_t kDefaultMaxInFlight = 64;

/// A client needs one stream; a few more leave room for one that reconnects.
inline constexpr std::size_t kDefaultMaxStreams = 64;

/// The error of a request refused because the server holds its limit of requests in progress.
inline constexpr int kServerBusy = -32000;

class InFlight {
 public:
  struct Task {
    core::async::CancellationToken token;
    bool cancelled_by_client = false;
  };

  InFlight(std::size_t task_limit, std::size_t stream_limit) : task_limit_(task_limit), stream_limit_(stream_limit) {}

  /// Registers a request that runs in a task, or the error to answer it with.
  std::expected<std::shared_ptr<Task>, jsonrpc::Error> start_task(const jsonrpc::Id& id);

  /// Removes a task that has its answer; true when the answer is to be sent (the client did not
  /// cancel the request).
  bool finish_task(const jsonrpc::Id& id, const std::shared_ptr<Task>& task);

  /// Opens a stream, running `opened` under the lock so that nothing sent to the stream can
  /// overtake what it posts; the error to answer the request with when it cannot open.
  std::optional<jsonrpc::Error> open_stream(Subscription subscription, const std::function<void()>& opened);

  /// notifications/cancelled: a task is cancelled and its answer will not be sent; a stream is
  /// closed unanswered.
  void cancel(const jsonrpc::Id& id);

  /// Runs `send` under the lock for every open stream granted tool list changes.
  void for_each_tools_stream(const std::function<void(const Subscription&)>& send);

  /// The end of the service: nothing new starts, every task is cancelled (its answer is still
  /// sent), and the streams still open are handed back to be answered.
  std::vector<Subscription> close();

  /// Completes once close() was called and every task has finished.
  core::async::awaitable<void> tasks_done() const { return tasks_done_.wait(); }

 private:
  enum class Kind { Task, Stream };
  /// Why a request of `kind` named `key` cannot be taken now (under the lock), if it cannot.
  std::optional<jsonrpc::Error> refusal(const std::string& key, Kind kind) const;

  std::size_t task_limit_;
  std::size_t stream_limit_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  std::map<std::string, Subscription> streams_;
  bool closed_ = false;
  core::async::Event tasks_done_;
};

}  // namespace zephrin::mcp
