// A fair asynchronous mutex: waiters get the lock in the order they asked for it (it is handed
// straight to the first waiter on unlock, so nobody can barge in), and a wait can be given up when a
// cancellation token fires.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/async/asio.h"
#include "core/async/cancellation.h"
#include "core/async/parked_handler.h"

namespace zephrin::core::async {

class AsyncMutex {
  struct State;

 public:
  /// Holds the lock; releasing it (destruction or `unlock`) hands it to the next waiter.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock();
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}

  /// The lock, or nullopt when `token` is (or becomes) cancelled before the lock is ours.
  awaitable<std::optional<Guard>> lock(const CancellationToken& token);

  /// The lock at once, or nullopt when it is held or somebody is waiting.
  std::optional<Guard> try_lock();

  /// How many waits are queued now.
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::shared_ptr<ParkedHandler<void(bool)>> handler;
    Executor executor;
    CancelRegistration registration;
  };
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> queue;
  };
  static void finish(const std::shared_ptr<Waiter>& waiter, bool granted);
  std::shared_ptr<State> state_;
};

}  // namespace zephrin::core::async
