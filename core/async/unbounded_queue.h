// An unbounded first-in first-out queue: pushing never waits. Senders are copied freely; the one
// receiver waits for items. The queue closes when the last sender is gone (the receiver still gets
// what is queued) or when a sender closes it; pushes fail once the receiver is gone, and what was
// queued is freed with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/async/asio.h"
#include "core/async/event.h"

namespace zephrin::core::async {

template <class T>
class UnboundedQueue {
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    bool closed = false;
    bool receiver_gone = false;
    std::optional<Event> waiter;

    void close() {
      std::optional<Event> woken;
      {
        std::lock_guard lock(mutex);
        closed = true;
        woken = std::exchange(waiter, std::nullopt);
      }
      if (woken) woken->set();
    }
  };
  /// Shared by the copies of one sender; its end closes the queue.
  struct SenderLife {
    std::shared_ptr<State> state;
    ~SenderLife() { state->close(); }
  };

 public:
  class Sender {
   public:
    /// Queues `item`; false (the item dropped) when the queue is closed or the receiver gone.
    bool push(T item) const {
      auto& state = *life_->state;
      std::optional<Event> woken;
      {
        std::lock_guard lock(state.mutex);
        if (state.closed || state.receiver_gone) return false;
        state.items.push_back(std::move(item));
        woken = std::exchange(state.waiter, std::nullopt);
      }
      if (woken) woken->set();
      return true;
    }
    /// Queues `item` as `push` does, first dropping the oldest items so that at most `capacity`
    /// (at least 1) are queued.
    bool push_keeping_last(T item, std::size_t capacity) const {
      auto& state = *life_->state;
      std::optional<Event> woken;
      std::deque<T> dropped;
      {
        std::lock_guard lock(state.mutex);
        if (state.closed || state.receiver_gone) return false;
        while (!state.items.empty() && state.items.size() >= std::max<std::size_t>(capacity, 1)) {
          dropped.push_back(std::move(state.items.front()));
          state.items.pop_front();
        }
        state.items.push_back(std::move(item));
        woken = std::exchange(state.waiter, std::nullopt);
      }
      if (woken) woken->set();
      return true;
    }
    /// Closes the queue for every sender; the receiver wakes.
    void close() const { life_->state->close(); }
    bool receiver_alive() const {
      std::lock_guard lock(life_->state->mutex);
      return !life_->state->receiver_gone;
    }

   private:
    friend class UnboundedQueue;
    explicit Sender(std::shared_ptr<SenderLife> life) : life_(std::move(life)) {}
    std::shared_ptr<SenderLife> life_;
  };

  class Receiver {
   public:
    /// An empty receiver, to be assigned one from `channel`.
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { release(); }

    /// The next item; nullopt once the queue is closed and empty.
    awaitable<std::optional<T>> pop() {
      for (;;) {
        Event wake;
        {
          std::lock_guard lock(state_->mutex);
          if (!state_->items.empty()) {
            T item = std::move(state_->items.front());
            state_->items.pop_front();
            co_return std::optional<T>(std::move(item));
          }
          if (state_->closed) co_return std::nullopt;
          state_->waiter = wake;
        }
        co_await wake.wait();
      }
    }
    /// The next item if one is queued now.
    std::optional<T> try_pop() {
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) return std::nullopt;
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }

   private:
    friend class UnboundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release() {
      if (!state_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        dropped.swap(state_->items);
      }
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  /// A new queue: its sender and its receiver.
  static std::pair<Sender, Receiver> channel() {
    auto state = std::make_shared<State>();
    auto life = std::make_shared<SenderLife>();
    life->state = state;
    return {Sender(std::move(life)), Receiver(state)};
  }
};

}  // namespace zephrin::core::async
