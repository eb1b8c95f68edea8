// A bounded broadcast channel: every receiver sees each value sent after it subscribed, in the order
// sent; one that falls more than the capacity behind loses the oldest values. Sending never waits
// and fails (the value dropped) when nobody receives. The channel closes when the last sender goes.
// Each receiver is the receiving end of a queue of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/async/unbounded_queue.h"

namespace zephrin::core::async {

template <class T>
class Broadcast {
  using Queue = UnboundedQueue<T>;
  struct State {
    explicit State(std::size_t queue_capacity) : capacity(queue_capacity) {}
    const std::size_t capacity;
    std::mutex mutex;
    /// The only sender of each receiver's queue, so dropping it closes that queue.
    std::vector<typename Queue::Sender> subscribers;
    bool closed = false;
  };
  /// Shared by the copies of one sender; its end closes the channel.
  struct SenderLife {
    std::shared_ptr<State> state;
    ~SenderLife() {
      std::vector<typename Queue::Sender> subscribers;
      std::lock_guard lock(state->mutex);
      state->closed = true;
      subscribers.swap(state->subscribers);
    }
  };

 public:
  /// `pop` gives the next value, nullopt once the channel is closed and nothing is left.
  using Receiver = typename Queue::Receiver;

  class Sender {
   public:
    /// Hands a copy of `value` to every receiver; false when there is none.
    bool send(const T& value) const {
      auto& state = *life_->state;
      std::lock_guard lock(state.mutex);
      // A receiver that is gone is forgotten at its first miss.
      std::erase_if(state.subscribers, [&](const typename Queue::Sender& subscriber) {
        return !subscriber.push_keeping_last(value, state.capacity);
      });
      return !state.subscribers.empty();
    }
    /// A new receiver, which sees the values sent from now on.
    Receiver subscribe() const {
      auto [sender, receiver] = Queue::channel();
      std::lock_guard lock(life_->state->mutex);
      if (!life_->state->closed) life_->state->subscribers.push_back(std::move(sender));
      return std::move(receiver);
    }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<SenderLife> life) : life_(std::move(life)) {}
    std::shared_ptr<SenderLife> life_;
  };

  /// A new channel holding at most `capacity` (at least 1) unread values per receiver.
  static std::pair<Sender, Receiver> channel(std::size_t capacity) {
    auto life = std::make_shared<SenderLife>();
    life->state = std::make_shared<State>(capacity);
    Sender sender(std::move(life));
    Receiver receiver = sender.subscribe();
    return {std::move(sender), std::move(receiver)};
  }
};

}  // namespace zephrin::core::async
