// A manual-reset event that coroutines can await, and a one-shot value channel built on it.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/parked_handler.h"

namespace zephrin::core::async {

class Event {
 public:
  Event() : state_(std::make_shared<State>()) {}

  /// Wakes every waiter, now and later. Safe from any thread.
  void set() const;
  bool is_set() const;

  /// Completes once the event is set (at once if it already is).
  awaitable<void> wait() const;

  /// Waits for the event or the token; true when the event was set.
  awaitable<bool> wait(const CancellationToken& token) const;

 private:
  struct Waiter {
    std::uint64_t id;
    std::shared_ptr<ParkedHandler<void()>> handler;
  };
  struct State {
    std::mutex mutex;
    bool set = false;
    std::uint64_t next_id = 1;
    std::vector<Waiter> waiters;
  };
  std::shared_ptr<State> state_;
};

/// One value, sent once from any thread and awaited by one receiver.
template <class T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  /// Stores the value and wakes the receiver; a second send is ignored (returns false).
  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return false;
      state_->value.emplace(std::move(value));
    }
    state_->ready.set();
    return true;
  }

  awaitable<T> receive() const {
    co_await state_->ready.wait();
    std::lock_guard lock(state_->mutex);
    co_return std::move(*state_->value);
  }

  /// The value, or nullopt when the token was cancelled first.
  awaitable<std::optional<T>> receive(const CancellationToken& token) const {
    if (!co_await state_->ready.wait(token)) co_return std::nullopt;
    std::lock_guard lock(state_->mutex);
    co_return std::move(*state_->value);
  }

  bool ready() const { return state_->ready.is_set(); }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    Event ready;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zephrin::core::async
