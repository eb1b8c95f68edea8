#include "core/async/event.h"

#include <algorithm>

#include "core/async/strand.h"

namespace zephrin::core::async {

void Event::set() const {
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->set) return;
    state_->set = true;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w.handler->complete();
}

bool Event::is_set() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

awaitable<void> Event::wait() const {
  auto executor = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->set) co_return;
  }
  co_await asio::async_initiate<decltype(use_awaitable), void()>(
      [&](auto handler) {
        std::unique_lock lock(state_->mutex);
        if (state_->set) {
          lock.unlock();
          asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(); });
          return;
        }
        auto id = state_->next_id++;
        // Asio's own cancellation (the losing side of `||`) takes the waiter out and completes it.
        std::weak_ptr<State> weak = state_;
        auto withdraw = [weak, id] {
          auto state = weak.lock();
          if (!state) return;
          std::optional<Waiter> taken;
          {
            std::lock_guard l(state->mutex);
            auto it = std::find_if(state->waiters.begin(), state->waiters.end(),
                                   [id](const Waiter& w) { return w.id == id; });
            if (it == state->waiters.end()) return;
            taken.emplace(std::move(*it));
            state->waiters.erase(it);
          }
          taken->handler->complete();
        };
        state_->waiters.push_back(Waiter{id, ParkedHandler<void()>::park(std::move(handler), executor, withdraw)});
      },
      use_awaitable);
}

namespace {

awaitable<bool> wait_or_cancel(Event event, CancellationToken token) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (event.wait() || token.cancelled());
  co_return result.index() == 0 || event.is_set();
}

}  // namespace

awaitable<bool> Event::wait(const CancellationToken& token) const {
  if (is_set()) co_return true;
  if (token.is_cancelled()) co_return false;
  co_return co_await on_own_strand(wait_or_cancel(*this, token));
}

}  // namespace zephrin::core::async
