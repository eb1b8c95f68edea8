#include "core/async/async_mutex.h"

#include <algorithm>

namespace zephrin::core::async {

void AsyncMutex::finish(const std::shared_ptr<Waiter>& waiter, bool granted) { waiter->handler->complete(granted); }

void AsyncMutex::Guard::unlock() {
  if (!state_) return;
  auto state = std::move(state_);
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(state->mutex);
    if (state->queue.empty()) {
      state->locked = false;
    } else {
      next = std::move(state->queue.front());
      state->queue.pop_front();
    }
  }
  if (next) finish(next, true);
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

namespace {

// Takes `waiter` out of the queue and completes it with false, unless it was granted already.
template <typename State, typename Waiter, typename Finish>
void withdraw_waiter(const std::shared_ptr<State>& state, const std::weak_ptr<Waiter>& weak, Finish finish) {
  auto w = weak.lock();
  if (!w) return;
  {
    std::lock_guard lock(state->mutex);
    auto it = std::find(state->queue.begin(), state->queue.end(), w);
    if (it == state->queue.end()) return;  // granted, or not queued yet
    state->queue.erase(it);
  }
  finish(w, false);
}

}  // namespace

awaitable<std::optional<AsyncMutex::Guard>> AsyncMutex::lock(const CancellationToken& token) {
  if (token.is_cancelled()) co_return std::nullopt;
  if (auto guard = try_lock()) co_return guard;

  auto executor = co_await asio::this_coro::executor;
  auto state = state_;
  auto waiter = std::make_shared<Waiter>();
  waiter->executor = executor;
  const std::weak_ptr<Waiter> weak = waiter;
  // Registered before the waiter is queued: once it is queued, a grant on another thread may resume
  // this coroutine at any moment. A cancellation that comes before the queueing is caught below.
  waiter->registration = token.on_cancel([state, weak] { withdraw_waiter(state, weak, &AsyncMutex::finish); });

  // Once the handler is queued this object may be destroyed by a completion on another thread, so its
  // captures are copied to the stack first. Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto initiation = [state, waiter, token](auto handler) {
    const auto queue_state = state;
    const auto queued = waiter;
    const CancellationToken watched = token;
    {
      std::lock_guard lock(queue_state->mutex);
      queued->handler = ParkedHandler<void(bool)>::park(std::move(handler), queued->executor);
      if (!queue_state->locked) {  // released meanwhile
        queue_state->locked = true;
        finish(queued, true);
        return;
      }
      queue_state->queue.push_back(queued);
    }
    if (watched.is_cancelled()) withdraw_waiter(queue_state, std::weak_ptr<Waiter>(queued), &AsyncMutex::finish);
  };
  bool granted = co_await asio::async_initiate<decltype(use_awaitable), void(bool)>(initiation, use_awaitable);
  waiter->registration.reset();
  if (!granted) co_return std::nullopt;
  co_return Guard(state);
}

}  // namespace zephrin::core::async
