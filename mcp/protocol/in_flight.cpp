/*
 * Tracks unanswered requests in two maps, tasks and streams, keyed by the id's text and guarded by
 * one mutex. A task enters through start_task and leaves only through finish_task; cancelling it
 * merely marks it and fires its token. Once close() has run, whoever finds the task map empty sets
 * tasks_done_. Tokens and the event are fired after the lock is released.
 */
#include "mcp/protocol/in_flight.h"

#include <fmt/format.h>

namespace zephrin::mcp {

namespace {

std::optional<jsonrpc::Error> id_in_use() {
  return jsonrpc::Error{jsonrpc::kInvalidRequest, "Invalid Request: the id is in use by a request in progress", {}};
}

}  // namespace

std::optional<jsonrpc::Error> InFlight::refusal(const std::string& key, Kind kind) const {
  // Checked before the limits, so a repeated id is reported as such even when the server is full.
  if (tasks_.contains(key) || streams_.contains(key)) return id_in_use();
  // With a limit of 64, the request that finds 63 tasks is taken and the one that finds 64 is
  // refused.
  if (kind == Kind::Task && tasks_.size() >= task_limit_)
    return jsonrpc::Error{kServerBusy,
                          fmt::format("Server busy: {} requests are in progress; send this one again once one of them "
                                      "has been answered",
                                      tasks_.size()),
                          {}};
  if (kind == Kind::Stream && streams_.size() >= stream_limit_)
    return jsonrpc::Error{
        kServerBusy,
        fmt::format("Server busy: {} subscription streams are open; close one before opening another", streams_.size()),
        {}};
  return std::nullopt;
}

std::expected<std::shared_ptr<InFlight::Task>, jsonrpc::Error> InFlight::start_task(const jsonrpc::Id& id) {
  std::string key = id.key();
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(key, Kind::Task)) return std::unexpected(std::move(*refused));
  auto task = std::make_shared<Task>();
  tasks_.emplace(std::move(key), task);
  return task;
}

bool InFlight::finish_task(const jsonrpc::Id& id, const std::shared_ptr<Task>& task) {
  bool done = false;
  bool send = false;
  {
    std::lock_guard lock(mutex_);
    // cancel() writes this mark under the same lock, so whichever of the two gets there first
    // decides whether the answer goes out.
    send = !task->cancelled_by_client;
    auto it = tasks_.find(id.key());
    // Compares the task itself and not just the id, so an entry that belongs to another task is
    // left alone.
    if (it != tasks_.end() && it->second == task) tasks_.erase(it);
    done = closed_ && tasks_.empty();
  }
  if (done) tasks_done_.set();
  return send;
}

std::optional<jsonrpc::Error> InFlight::open_stream(Subscription subscription, const std::function<void()>& opened) {
  std::string key = subscription.id.key();
  std::lock_guard lock(mutex_);
  if (auto refused = refusal(key, Kind::Stream)) return refused;
  // After close() a stream is neither registered nor refused: `opened` does not run and the caller
  // gets no error.
  if (closed_) return std::nullopt;
  // The mutex is not recursive, so `opened` must not call back into this object.
  opened();
  streams_.emplace(std::move(key), std::move(subscription));
  return std::nullopt;
}

void InFlight::cancel(const jsonrpc::Id& id) {
  std::optional<core::async::CancellationToken> token;
  {
    std::lock_guard lock(mutex_);
    std::string key = id.key();
    if (auto it = tasks_.find(key); it != tasks_.end()) {
      it->second->cancelled_by_client = true;
      token = it->second->token;
    } else {
      // An id that names neither a task nor an open stream changes nothing.
      streams_.erase(key);
    }
  }
  // Outside the lock: the task's cancellation callbacks may call back into us.
  if (token) token->cancel();
}

void InFlight::for_each_tools_stream(const std::function<void(const Subscription&)>& send) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, subscription] : streams_)
    if (subscription.tools) send(subscription);
}

std::vector<Subscription> InFlight::close() {
  std::vector<core::async::CancellationToken> tokens;
  std::vector<Subscription> streams;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The tasks stay in the map, unmarked, so each one's finish_task still finds it and allows its
    // answer.
    for (auto& [key, task] : tasks_) tokens.push_back(task->token);
    for (auto& [key, subscription] : streams_) streams.push_back(std::move(subscription));
    streams_.clear();
    done = tasks_.empty();
  }
  for (auto& token : tokens) token.cancel();
  // With no task left, no later finish_task would set the event.
  if (done) tasks_done_.set();
  return streams;
}

}  // namespace zephrin::mcp
