// A latest-value channel: one sender replaces the value, any number of receivers read the newest one
// and wait for the next change. Dropping the sender closes the channel; receivers keep the last value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/async/asio.h"
#include "core/async/event.h"

namespace zephrin::core::async {

template <class T>
class Watch {
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::vector<Event> waiters;

    /// Wakes the waiters; call with the mutex held, set them after releasing it.
    std::vector<Event> take_waiters() { return std::exchange(waiters, {}); }
  };

 public:
  class Receiver {
   public:
    /// An empty receiver, to be assigned one from `subscribe`.
    Receiver() = default;
    /// A copy of the newest value.
    T borrow() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }
    /// A copy of the newest value, which counts as seen from now on.
    T borrow_and_update() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }
    /// Whether a value newer than the last one seen is there.
    bool has_changed() const {
      std::lock_guard lock(state_->mutex);
      return state_->version != seen_;
    }
    /// Waits for a value newer than the last one seen and marks it seen; false when the channel
    /// closed without one.
    awaitable<bool> changed() {
      for (;;) {
        Event wake;
        {
          std::lock_guard lock(state_->mutex);
          if (state_->version != seen_) {
            seen_ = state_->version;
            co_return true;
          }
          if (state_->closed) co_return false;
          state_->waiters.push_back(wake);
        }
        co_await wake.wait();
      }
    }
    /// Waits until `pred` holds for the value (true) or the channel closes first (false).
    template <class Pred>
    awaitable<bool> wait_until(Pred pred) const {
      for (;;) {
        Event wake;
        {
          std::lock_guard lock(state_->mutex);
          if (pred(state_->value)) co_return true;
          if (state_->closed) co_return false;
          state_->waiters.push_back(wake);
        }
        co_await wake.wait();
      }
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(); }

  /// A receiver for which the current value counts as not yet seen.
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->version - 1);
  }

  /// Stores `value` and wakes the receivers, unless it equals the current value; true when stored.
  bool send_if_changed(T value) {
    std::vector<Event> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == value) return false;
      state_->value = std::move(value);
      ++state_->version;
      woken = state_->take_waiters();
    }
    for (auto& e : woken) e.set();
    return true;
  }

  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  /// Ends the channel: waiting receivers wake; it also happens when the sender is dropped.
  void close() {
    if (!state_) return;
    std::vector<Event> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      woken = state_->take_waiters();
    }
    for (auto& e : woken) e.set();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zephrin::core::async
